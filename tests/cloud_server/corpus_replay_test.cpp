// Replays the committed fuzz corpus (seeds and kept findings) through the fuzz
// entry point, so that every build runs it, fuzzer or not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/cloud_handlers_run.h"

namespace {

TEST(CloudHandlersCorpus, EveryInputRunsClean) {
  std::size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(CLOUD_SERVER_CORPUS_DIR) / "cloud_handlers")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    SCOPED_TRACE(entry.path().filename().string());
    cloud_server::fuzz::cloudHandlersRun(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                         bytes.size());
    ++inputs;
  }
  EXPECT_GT(inputs, 0u);
}

}  // namespace

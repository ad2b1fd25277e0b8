// Replays the committed corpus of the query compiler's fuzz target (seeds and
// kept findings) through its entry point, so that every build runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/document_query_run.h"

namespace {

TEST(LocalDocumentQueryCorpus, EveryInputRunsClean) {
  std::size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(DOCUMENT_QUERY_CORPUS_DIR)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    SCOPED_TRACE(entry.path().filename().string());
    cloud_server::fuzz::documentQueryRun(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                         bytes.size());
    ++inputs;
  }
  EXPECT_GT(inputs, 0u);
}

}  // namespace

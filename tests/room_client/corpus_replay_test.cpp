// Replays the committed fuzz corpus (seeds and kept findings) through the fuzz
// entry points, so that every build runs them, fuzzer or not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/fuzz_entry.h"

namespace {

std::vector<std::string> filesIn(const std::filesystem::path& folder) {
  std::vector<std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return contents;
}

TEST(FuzzCorpus, StreamInputsRunClean) {
  const auto inputs = filesIn(std::filesystem::path(ROOM_CORPUS_DIR) / "stream");
  ASSERT_FALSE(inputs.empty());
  for (const auto& input : inputs) {
    room::fuzz::stream(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
}

TEST(FuzzCorpus, LookupRepliesRunClean) {
  const auto inputs = filesIn(std::filesystem::path(ROOM_CORPUS_DIR) / "lookup");
  ASSERT_FALSE(inputs.empty());
  for (const auto& input : inputs) {
    room::fuzz::lookupReply(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
}

}  // namespace

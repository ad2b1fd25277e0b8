/*
 * Hands each fuzzer input, unchanged, to the lookup reply check.
 */
#include "fuzz/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  room::fuzz::lookupReply(data, size);
  return 0;
}

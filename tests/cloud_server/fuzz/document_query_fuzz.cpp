// libFuzzer target: hostile query texts through the document store's query
// compiler and into SQLite.
#include "fuzz/document_query_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cloud_server::fuzz::documentQueryRun(data, size);
  return 0;
}

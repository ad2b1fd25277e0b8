// libFuzzer target: signed requests with hostile bodies, paths and queries,
// through the request parser into the cloud service's handlers.
#include "fuzz/cloud_handlers_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cloud_server::fuzz::cloudHandlersRun(data, size);
  return 0;
}

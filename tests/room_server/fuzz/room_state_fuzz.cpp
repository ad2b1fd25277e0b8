// libFuzzer target: request sequences from several clients into the room state.
#include "fuzz/room_state_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  room_server::fuzz::roomStateRun(data, size);
  return 0;
}

// The CPUs this process may run on.
#pragma once

#include <vector>

namespace room_server::detail {

// In ascending order (sched_getaffinity); empty when they cannot be read.
std::vector<int> cpusAllowed();

}  // namespace room_server::detail

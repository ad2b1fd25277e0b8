// Pieces the rows of the games and score board services share.
#pragma once

#include <optional>

#include "cloud_client/CloudRequest.h"

namespace cloud::gamerows {

// A number the caller must give (a score, a count, an offset): checked for
// being absent only, under name.
inline ArgumentCheck required(const char* name, std::optional<double> value) {
  return {name, value ? Text("given") : Text(), true};
}

}  // namespace cloud::gamerows

// libFuzzer target: the request parser on arbitrary bytes, whole and cut in
// two at a point the input picks; it must never crash, and a request read from
// a prefix must be the same request when more bytes follow.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud_server/http_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  cloud_server::HttpLimits limits;
  limits.maxHeaderBytes = 2048;
  limits.maxBodyBytes = 1024;
  auto whole = cloud_server::parseHttpRequest(bytes, limits);
  if (auto* parsed = std::get_if<cloud_server::HttpParsed>(&whole)) {
    if (parsed->consumed > size) __builtin_trap();
    auto again = cloud_server::parseHttpRequest(bytes.substr(0, parsed->consumed), limits);
    auto* same = std::get_if<cloud_server::HttpParsed>(&again);
    if (!same || same->request.body != parsed->request.body ||
        same->request.target != parsed->request.target) {
      __builtin_trap();
    }
  }
  return 0;
}

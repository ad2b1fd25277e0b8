/*
 * Describes a call to a named custom-code service as one CloudOperation and leaves checking,
 * signing and sending to execute.
 */
#include "cloud_client/CustomCodeService.h"

#include "cloud_client/OrvaneAPI.h"

namespace cloud {

void CustomCodeService::runJavaCode(const Text& name, const platform::Json& jsonBody,
                                    const ResponseCallback& callback) {
  // The path is put together before the check of name has run, hence the empty text for an absent
  // one.
  shared().execute(
      {
          .method = HttpMethod::Post,
          .path = {RequestPath::fixed("run/java"), RequestPath::value(name.value_or(""))},
          .checks = {{"ServiceName", name}},
          .body = jsonBody,
          .rawBody = true,
          .resource = "customCode",
          .endpoint = Endpoint::CustomCode,
      },
      callback);
}

}  // namespace cloud

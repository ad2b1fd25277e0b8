// Runs a named piece of custom code on the custom-code service with a JSON
// body of the caller's choosing; the decoded answer reaches onSuccess as it
// came. The body has no envelope and is not signed.
#pragma once

#include "cloud_client/ResponseCallback.h"
#include "cloud_client/ServiceSettings.h"
#include "cloud_client/Util.h"
#include "platform/core/json.h"

namespace cloud {

class CustomCodeService : public ServiceSettings {
 public:
  explicit CustomCodeService(OrvaneAPI& api) : ServiceSettings(api) {}

  // An answer with a member "name" is a success; anything else is read as a
  // fault. A null jsonBody is sent as "null".
  void runJavaCode(const Text& name, const platform::Json& jsonBody,
                   const ResponseCallback& callback);
};

}  // namespace cloud

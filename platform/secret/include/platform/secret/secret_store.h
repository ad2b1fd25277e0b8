// A credential store backed by the Secret Service on the session bus. Where
// none answers (no bus, no service, a locked collection) it keeps nothing:
// load gives absent and save reports false, quietly.
#pragma once

#include <memory>
#include <string>

#include "platform/engine/credentials.h"

namespace platform::secret {

// Values are stored under the attribute pair (application, key).
std::unique_ptr<platform::engine::CredentialStore> makeSecretStore(std::string application);

}  // namespace platform::secret

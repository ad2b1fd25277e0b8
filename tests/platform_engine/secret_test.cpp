// The Secret Service store against a real gnome-keyring on a private session
// bus (see run_in_session_bus.sh); skipped when none could be started.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/secret/secret_store.h"

namespace {

TEST(SecretStore, SavesLoadsAndRemoves) {
  if (std::getenv("TH_SECRET_SERVICE") == nullptr)
    GTEST_SKIP() << "no Secret Service could be started";
  auto store = platform::secret::makeSecretStore("tablehockey-test");
  ASSERT_TRUE(store->save("password", "first"));
  ASSERT_TRUE(store->save("password", "s3cr\xC3\xA9t"));  // replaces
  EXPECT_EQ(store->load("password"), "s3cr\xC3\xA9t");
  EXPECT_FALSE(store->load("other").has_value());
  auto otherApp = platform::secret::makeSecretStore("another-game");
  EXPECT_FALSE(otherApp->load("password").has_value());
  store->remove("password");
  EXPECT_FALSE(store->load("password").has_value());
}

// Registered as its own ctest entry outside any session bus (the bus
// connection of a process is made once and kept).
TEST(SecretStore, WithoutABusNothingIsRememberedAndNothingStalls) {
  if (std::getenv("TH_SECRET_SERVICE") != nullptr) GTEST_SKIP() << "runs outside the session bus";
  // An address that nothing listens on, and no runtime folder to find a bus in.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  unsetenv("XDG_RUNTIME_DIR");
  auto store = platform::secret::makeSecretStore("tablehockey-test");
  EXPECT_FALSE(store->save("password", "x"));
  EXPECT_FALSE(store->load("password").has_value());
  store->remove("password");
}

}  // namespace

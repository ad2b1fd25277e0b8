// Who sends a request, as the service knows it once the signature holds: the
// user of the session that the request's sessionId header names, and whether
// its adminKey header holds the service's admin key. The app's key pair ships
// in every copy of the game, so the signature itself names nobody.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloud_server/faults.h"

namespace cloud_server {

struct Sender {
  // The user of the open session that the sessionId header names; absent
  // without a session id or for one that names no open session.
  std::optional<std::string> user{};
  bool admin = false;  // the adminKey header holds the service's admin key
  // The deployment's legacy setting: the app key alone acts for every user.
  // The key ships in every copy of the game, so this trusts every player.
  bool trustsAppKey = false;

  // Whether the request speaks for userName: that user's session, the admin
  // key (a game's own back-end acting for its players) or the legacy trust.
  // Only such a request sees the user's personal data (email, profile).
  bool speaksFor(std::string_view userName) const;
  // Whether the request may change userName's account, points, scores,
  // devices and subscriptions or push to them (as speaksFor); the fault to
  // answer otherwise.
  std::optional<Fault> actingFor(std::string_view userName) const;
  // The same for an operator's act: what reaches every user at once (a push
  // to all, a device kind, a channel, a query's users) or locks an account.
  // The admin key or the legacy trust.
  std::optional<Fault> actingForAll() const;
};

}  // namespace cloud_server

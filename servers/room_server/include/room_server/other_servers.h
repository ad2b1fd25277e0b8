// What the room state of a clustered server tells the other servers and asks of them: who signs
// in and out here, what every lobby hears, this server's rooms; and who is signed in elsewhere,
// their rooms, and a private chat for a user there. A server that stands alone has none.
//
// Every call comes from the state with its lock held exclusive, and none does I/O: what goes
// out is queued (with a bound) for the cluster's own thread, and what is asked is answered from
// the copy of the other servers' presence and rooms that thread keeps. So the store is never on
// the state lock's path, and a store that is away leaves each server with its own view.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/json.h"
#include "room_server/protocol.h"

namespace room_server {

class OtherServers {
 public:
  virtual ~OtherServers() = default;

  // Whether a fresh login can be made unique across the cluster now: false while the store is
  // out of reach, when a login elsewhere of the same name would go unheard.
  virtual bool canTakeLogins() const = 0;
  // A fresh login here, which has replaced any earlier session of the name here.
  virtual void signedIn(const std::string& user) = 0;
  // This server no longer holds the name.
  virtual void signedOut(const std::string& user) = 0;

  // A notification for the whole lobby (the other servers' lobby listeners hear it too).
  virtual void toLobbies(NotifyType type, const std::string& payload) = 0;
  // A room of this server as GET_ROOM_INFO describes it, after it has changed; or gone.
  virtual void roomChanged(const std::string& id, const platform::Json& summary) = 0;
  virtual void roomGone(const std::string& id) = 0;

  // Sends a private chat to the server holding `to`; false when no other server holds it.
  virtual bool privateChat(const std::string& to, const std::string& sender,
                           const std::string& text) = 0;
  virtual bool holds(const std::string& user) const = 0;  // another server holds the name
  virtual void forEachUser(const std::function<void(const std::string&)>& fn) const = 0;
  // The other servers' rooms, each as GET_ROOM_INFO describes it there.
  virtual void forEachRoom(const std::function<void(const platform::Json&)>& fn) const = 0;
  virtual std::optional<platform::Json> room(const std::string& id) const = 0;
};

}  // namespace room_server

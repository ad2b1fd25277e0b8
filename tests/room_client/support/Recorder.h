// Registers every listener of a RellixClient and writes each call as one line
// ("onJoinRoomDone SUCCESS 42"), so that tests compare what listeners heard as
// text. Absent values are written as "-".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/json.h"
#include "room_client/RellixClient.h"

namespace room::test {

// Turns listener calls into lines of text and builds the server messages that lead to them. The
// show overloads render one argument each, line joins them behind a listener name, and recordAll
// registers lambdas that hand the finished line to one shared note, which stores it and then runs
// the optional hook. In the other direction, response and notification put a header with a
// big-endian payload size in front of a payload. The record vector is held by reference, so it
// must outlive the listeners.
inline std::string show(const std::optional<std::string>& text) {
  return text ? *text : "-";
}
// JSON values keep their JSON spelling, so the text "42" shows with quotes and the number 42
// without. Plain text from the overload above has no quotes.
inline std::string show(const std::optional<platform::Json>& value) {
  return value ? platform::writeJson(*value) : "-";
}
// Goes through the JSON writer because std::to_string would pad 0.5 to 0.500000.
inline std::string show(const std::optional<double>& value) {
  return value ? platform::writeJson(platform::Json(*value)) : "-";
}
inline std::string show(const std::optional<platform::Json::Object>& object) {
  return object ? platform::writeJson(platform::Json(*object)) : "-";
}
// Pieces are joined with '|', so a and b give [a|b]. An empty list gives [] and stays distinct
// from an absent one.
inline std::string show(const std::optional<std::vector<std::string>>& list) {
  if (!list) return "-";
  std::string out = "[";
  for (std::size_t i = 0; i < list->size(); ++i) out += (i ? "|" : "") + (*list)[i];
  return out + "]";
}
inline std::string show(const std::optional<std::vector<platform::Json>>& list) {
  if (!list) return "-";
  return platform::writeJson(platform::Json(platform::Json::Array(*list)));
}
// The user list is a plain vector, wrapped here to reach the list overload, so a room without
// users shows users=[] and not "-". The other fields show "-" when absent.
inline std::string show(const std::optional<LiveRoomInfo>& info) {
  if (!info) return "-";
  return "{users=" + show(std::optional(info->joinedUsersTable)) + " id=" + show(info->id) +
         " name=" + show(info->name) + " maxUsers=" + show(info->maxUsers) +
         " owner=" + show(info->owner) + " data=" + show(info->customData) +
         " properties=" + show(info->propertyTable) + " locks=" + show(info->lockTable) + "}";
}
// A code outside the table shows as its number, for instance 253.
inline std::string show(RellixResponseResultCode code) {
  return describe(code);
}
// An exact match for bool, which would otherwise convert implicitly to optionals such as
// std::optional<double>.
inline std::string show(bool flag) {
  return flag ? "true" : "false";
}

// The fold adds a space and one shown argument at a time, from left to right; with no arguments
// the name stands alone. A new show overload has to be declared above this template, since
// argument-dependent lookup does not search room::test for std types.
template <typename... A>
std::string line(const std::string& name, const A&... args) {
  std::string out = name;
  ((out += " " + show(args)), ...);
  return out;
}

// Every listener name, recording into `calls`. `onCall` runs after each record
// (a test may call back into the client there).
inline void recordAll(RellixClient& client, std::vector<std::string>& calls,
                      std::function<void(const std::string&)> onCall = {}) {
  using Code = RellixResponseResultCode;
  using Text = std::optional<std::string>;
  using Value = std::optional<platform::Json>;
  // Each listener keeps its own copy of this lambda, and all copies write to the same vector.
  auto note = [&calls, onCall](std::string entry) {
    calls.push_back(entry);
    // The hook gets the local string, not a reference into calls: if it calls back into the
    // client, further records may reallocate the vector. By now the entry is stored, so the hook
    // finds it at the end.
    if (onCall) onCall(entry);
  };
  // Names are grouped by the arguments their listeners take; these receive the result code alone.
  for (const char* name :
       {"onConnectDone", "onDisconnectDone", "onInitUDPDone", "onJoinLobbyDone", "onLeaveLobbyDone",
        "onSubscribeLobbyDone", "onUnsubscribeLobbyDone", "onSendChatDone", "onSendPrivateChatDone",
        "onSendUpdatePeersDone", "onLockPropertiesDone", "onUnlockPropertiesDone", "onSendMoveDone",
        "onStartGameDone", "onStopGameDone"}) {
    (void)client.addRequestListener(name,
                                    [note, n = std::string(name)](Code c) { note(line(n, c)); });
  }
  for (const char* name : {"onJoinRoomDone", "onSubscribeRoomDone", "onUnsubscribeRoomDone",
                           "onLeaveRoomDone", "onDeleteRoomDone"}) {
    (void)client.addRequestListener(
        name, [note, n = std::string(name)](Code c, const Value& id) { note(line(n, c, id)); });
  }
  (void)client.addRequestListener(
      "onCreateRoomDone",
      [note](Code c, const Value& id, const Text& n) { note(line("onCreateRoomDone", c, id, n)); });
  for (const char* name : {"onGetAllRoomsDone", "onGetOnlineUsersDone"}) {
    (void)client.addRequestListener(
        name,
        [note, n = std::string(name)](Code c, const std::optional<std::vector<std::string>>& l) {
          note(line(n, c, l));
        });
  }
  // The last argument is a plain bool, so a line always ends in true or false, as in
  // "onGetLiveUserInfoDone SUCCESS bob - 42 false".
  for (const char* name : {"onGetLiveUserInfoDone", "onSetCustomUserDataDone"}) {
    (void)client.addRequestListener(
        name, [note, n = std::string(name)](Code c, const Text& user, const Value& custom,
                                            const Value& location, bool isLobby) {
          note(line(n, c, user, custom, location, isLobby));
        });
  }
  for (const char* name : {"onGetLiveRoomInfoDone", "onGetLiveLobbyInfoDone",
                           "onSetCustomRoomDataDone", "onUpdateRoomProperties"}) {
    (void)client.addRequestListener(
        name, [note, n = std::string(name)](Code c, const std::optional<LiveRoomInfo>& info) {
          note(line(n, c, info));
        });
  }
  for (const char* name : {"onGetMatchedRoomsDone", "onGetMoveHistoryDone"}) {
    (void)client.addRequestListener(
        name,
        [note, n = std::string(name)](Code c, const std::optional<std::vector<platform::Json>>& l) {
          note(line(n, c, l));
        });
  }
  (void)client.addNotificationListener("onUpdatePeersReceived", [note](std::string_view bytes) {
    // The bytes are copied unchanged, zeros included, because a view need not outlive the call.
    note("onUpdatePeersReceived " + std::string(bytes));
  });
  (void)client.addNotificationListener(
      "onChatReceived", [note](const Text& s, const Text& c, const Value& id, bool lobby) {
        note(line("onChatReceived", s, c, id, lobby));
      });
  (void)client.addNotificationListener(
      "onPrivateChatReceived",
      [note](const Text& s, const Text& c) { note(line("onPrivateChatReceived", s, c)); });
  for (const char* name : {"onUserJoinedRoom", "onUserLeftRoom", "onGameStopped"}) {
    (void)client.addNotificationListener(
        name,
        [note, n = std::string(name)](const Text& u, const Value& id) { note(line(n, u, id)); });
  }
  for (const char* name : {"onUserJoinedLobby", "onUserLeftLobby"}) {
    (void)client.addNotificationListener(
        name, [note, n = std::string(name)](const Text& u) { note(line(n, u)); });
  }
  (void)client.addNotificationListener(
      "onRoomCreated", [note](const Value& id, const Text& n, const std::optional<double>& m) {
        note(line("onRoomCreated", id, n, m));
      });
  (void)client.addNotificationListener("onRoomDeleted", [note](const Value& id, const Text& n) {
    note(line("onRoomDeleted", id, n));
  });
  (void)client.addNotificationListener("onGameStarted",
                                       [note](const Text& s, const Value& id, const Value& next) {
                                         note(line("onGameStarted", s, id, next));
                                       });
  (void)client.addNotificationListener(
      "onMoveCompleted", [note](const Text& s, const Value& id, const Value& next, const Value& m) {
        note(line("onMoveCompleted", s, id, next, m));
      });
  (void)client.addNotificationListener(
      "onUserChangedRoomProperty",
      [note](const Text& s, const Value& id, const std::optional<platform::Json::Object>& p,
             const std::optional<platform::Json::Object>& l) {
        note(line("onUserChangedRoomProperty", s, id, p, l));
      });
}

// A response or notification as the server writes it.
inline std::string response(RellixRequestTypeCode type, RellixResponseResultCode code,
                            std::string_view payload, std::uint8_t payloadType = 2) {
  // A response header has nine bytes. JOIN_ROOM with SUCCESS and the payload {} gives 01 07 00 00
  // 02 00 00 00 02, then 7B 7D.
  std::string out;
  out.push_back(1);
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(code));
  out.push_back(0);
  out.push_back(static_cast<char>(payloadType));
  appendIntegerInRquestString(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

// There is no result code here, so the header is one byte shorter than a response's and the size
// starts at byte 4 instead of 5.
inline std::string notification(RellixNotifyTypeCode type, std::string_view payload,
                                std::uint8_t payloadType = 2) {
  std::string out;
  out.push_back(2);
  out.push_back(static_cast<char>(type));
  out.push_back(0);
  out.push_back(static_cast<char>(payloadType));
  appendIntegerInRquestString(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

}  // namespace room::test

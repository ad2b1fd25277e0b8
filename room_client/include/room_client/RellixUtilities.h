// Pure functions over the bytes the room server sends: the whole-message test,
// the response and notification decoders, the lookup request and reply, the AUTH
// signature, and the small helpers the listeners rest on (user-name rule,
// ";"-joined lists, room records). Also the trace printer rellixlog.
//
// Every decoder treats its input as hostile: lengths are checked and failures
// come back as values with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/json.h"
#include "platform/core/result.h"
#include "room_client/RellixConfig.h"
#include "room_client/RellixTypes.h"

namespace room {

// ---------------------------------------------------------------- trace

// Writes "<processor seconds> : <message>" while the config's trace switch is
// on. Callers must never pass a key, the signature or the session id.
class RellixLog {
 public:
  RellixLog(const RellixConfig& config, const platform::Clock& clock)
      : config_(&config), clock_(&clock) {}
  bool enabled() const { return config_->trace; }
  void rellixlog(std::string_view message) const;

 private:
  const RellixConfig* config_;
  const platform::Clock* clock_;
};

// Printable form of payload bytes for a trace line: bytes outside 32..126 as \xNN.
std::string printableBytes(std::string_view bytes, std::size_t limit = 256);

// ---------------------------------------------------------------- messages

inline constexpr std::size_t kResponseHeaderBytes = 9;
inline constexpr std::size_t kNotifyHeaderBytes = 8;
// Where each header's four-byte payload size begins.
inline constexpr std::size_t kResponseSizeOffset = 5;
inline constexpr std::size_t kNotifySizeOffset = 4;

// The 32-bit big-endian integer at offset; the caller has checked that 4 bytes are there.
std::uint32_t readInteger(std::string_view bytes, std::size_t offset);

// True when a whole RESPONSE or UPDATE starts at offset. False for fewer bytes
// than the message announces, and for any other first byte.
bool isCompleteMessage(std::string_view buffer, std::size_t offset, const RellixLog* log = nullptr);

struct RellixResponseMessage {
  RellixRequestTypeCode requestType{};
  RellixResponseResultCode resultCode{};
  std::string_view payload;  // points into the decoded buffer
  std::size_t size = 0;      // bytes the message occupies: 9 + payload size
};

struct RellixNotifyMessage {
  RellixNotifyTypeCode notifyType{};
  std::string_view payload;  // points into the decoded buffer
  std::size_t size = 0;      // 8 + payload size
};

// Decode the message at offset; an error when it is not a whole message of that kind.
platform::Result<RellixResponseMessage> decodeRellixResponseMessage(std::string_view buffer,
                                                                    std::size_t offset,
                                                                    const RellixLog* log = nullptr);
platform::Result<RellixNotifyMessage> decodeRellixNotifyMessage(std::string_view buffer,
                                                                std::size_t offset,
                                                                const RellixLog* log = nullptr);

// A payload as one JSON object; an empty or blank payload is an empty object.
// Anything that is not one JSON object is an error.
platform::Result<platform::Json> decodePayloadObject(std::string_view payload);

// The session id of an AUTH answer: "sessionid" as a whole number, or a decimal
// text of one, from 1 to 4,294,967,295; absent otherwise.
std::optional<std::uint32_t> readSessionId(const platform::Json& answer);

// ---------------------------------------------------------------- lookup

// "GET /lookup?api=<key>[&geo=<geo>] HTTP/1.0" and two header lines. Key and geo
// are percent-encoded outside the unreserved characters, which leaves the
// hexadecimal API key and a plain region name as they are.
std::string getLookupRequest(const RellixConfig& config);

struct LookupReply {
  enum class Status {
    Incomplete,  // no body yet, or a body that may still be growing
    Found,       // address holds the room server's host
    Failed,      // the body is not a JSON object, or it has no usable "address"
  };
  Status status = Status::Incomplete;
  std::string address;
  // The number a cluster's lookup gives the server it names (a lookup in front
  // of one server gives none); 1 to 999,999,999.
  std::optional<std::uint32_t> server;
  std::string reason;  // when Failed
};

inline constexpr std::size_t kMaxLookupReplyBytes = 64 * 1024;
inline constexpr double kMaxLookupServerNumber = 999'999'999;

// The server that a cluster's room id names: its ids are 13 digits, the leading
// three the number of the server that holds the room (100 to 999). Absent for
// any other id (a server outside a cluster draws ids that name none).
std::optional<std::uint32_t> roomServerNumber(const platform::Json& roomId);

// Reads the reply received so far. Lines ending in a line feed before the body
// (status and headers) are skipped; the body is one JSON object. With closed
// set, no more bytes will come, so a body that does not parse is a failure.
LookupReply parseLookupReply(std::string_view received, bool closed);

// ---------------------------------------------------------------- signing

// Base64 of HMAC-SHA1(secretKey, "apiKey<k>timeStamp<t>user<u>version<v>"),
// percent-encoded ("+" "/" "=" become %2B %2F %3D).
std::string calculateSignature(std::string_view apiKey, std::string_view version,
                               std::string_view user, std::int64_t timeStamp,
                               std::string_view secretKey);

// Every byte outside letters, digits, space and "-_.~" as %XX (upper case), then
// spaces as "+".
std::string percentEncode(std::string_view text);

// ---------------------------------------------------------------- helpers

inline constexpr std::size_t kMaxUserNameBytes = 25;

// At most 25 bytes; the empty name is valid.
bool isUserNameValid(std::string_view name);

// Pieces between separators: "a;b;" gives a, b; ";a" gives a; "a;;b" gives a, "",
// b; ";;a" gives "", a; "" and ";" give nothing.
std::vector<std::string> splitString(std::string_view text, char separator);

// What the room and lobby information listeners receive.
struct LiveRoomInfo {
  std::vector<std::string> joinedUsersTable;  // "usernames" split on ";"
  std::optional<platform::Json> id;           // as sent (text for ids the server hands out)
  std::optional<std::string> name;
  std::optional<double> maxUsers;
  std::optional<std::string> owner;
  std::optional<platform::Json> customData;             // "data", as sent
  std::optional<platform::Json::Object> propertyTable;  // "properties" text, decoded again
  std::optional<platform::Json::Object> lockTable;      // "lockProperties" text, decoded again
  friend bool operator==(const LiveRoomInfo&, const LiveRoomInfo&) = default;
};

LiveRoomInfo buildLiveRoomInfoTable(const platform::Json& answer);
// One room object per member of the answer, each with the member's key added as
// "id". Members that are not objects are left out. Order: by key.
std::vector<platform::Json> buildMatchedRoomsTable(const platform::Json& answer);
// The elements of the answer's "history" array, in order.
std::vector<platform::Json> buildMoveHistoryTable(const platform::Json& answer);

// A text member holding a JSON object, decoded a second time; absent when the
// member is absent, not a text, empty, or not an object.
std::optional<platform::Json::Object> decodeNestedObject(const platform::Json& answer,
                                                         std::string_view key);

}  // namespace room

// Following a cluster of room servers. A room lives on one server and every
// player in it is connected there, so a player asked to join a room held by
// another server moves: the lookup, asked with the room as a hint, names the
// holder; the client signs out here, signs in there and joins. A server that
// can no longer be reached is asked about again, so that once the directory
// has dropped it the client is sent to a live one. None of this happens
// outside a cluster (a lookup that gives no server number).
#include "RellixChannels.h"
#include "room_client/RellixClient.h"

namespace room {

using platform::Json;
using Code = RellixResponseResultCode;
using State = RellixConnectionState;
using R = RellixRequestTypeCode;

namespace {
// A server that cannot be reached is asked about at most this often: a refused
// connect on loopback fails within the frame, and every frame would be a lookup.
constexpr double kReplacementLookupMs = 1000;
// JOIN_ROOM requests remembered while unanswered; past this the oldest are
// forgotten (their answers are reported as they come, never redirected).
constexpr std::size_t kJoinsRemembered = 64;

std::string serverText(std::uint32_t number, const std::string& host) {
  return "server " + std::to_string(number) + " at " + host;
}
}  // namespace

void RellixClient::lookupAnswered(const LookupReply& reply) {
  const bool found = reply.status == LookupReply::Status::Found;
  switch (lookupPurpose_) {
    case LookupPurpose::Connect:
      if (found) {
        config_.rellix_host = reply.address;
        clusterServer_ = reply.server;
      }
      lookupDone(found);
      return;
    case LookupPurpose::Redirect:
      redirectAnswered(reply);
      return;
    case LookupPurpose::Replacement:
      replacementAnswered(reply);
      return;
  }
}

void RellixClient::startAsideLookup(LookupPurpose purpose, std::optional<std::string> roomHint) {
  lookup_->socket_close();  // a fresh request, whatever an earlier one left
  lookup_->setRoomHint(std::move(roomHint));
  lookupPurpose_ = purpose;
}

void RellixClient::endAsideLookup() {
  if (!asideLookupDue()) return;
  lookup_->socket_close();
  lookup_->setRoomHint(std::nullopt);
  lookupPurpose_ = LookupPurpose::Connect;
}

// ---------------------------------------------------------------- joining a room elsewhere

void RellixClient::noteJoinAsked(const Json& roomId) {
  if (!clusterServer_) return;
  if (joinsAsked_.size() == kJoinsRemembered) joinsAsked_.pop_front();
  joinsAsked_.push_back(roomId);
}

bool RellixClient::takeJoinAnswer(Code code) {
  if (joinsAsked_.empty()) return false;
  const Json room = std::move(joinsAsked_.front());
  joinsAsked_.pop_front();
  if (redirect_) {
    // The join the move was for (answers of joins asked before it belong to
    // the stream it ended, which is gone): reported as any join is.
    if (redirect_->joinSent) redirect_.reset();
    return false;
  }
  if (code != Code::RESOURCE_NOT_FOUND || connectionState_ != State::CONNECTED) return false;
  const std::optional<std::uint32_t> holder = roomServerNumber(room);
  if (!holder || !clusterServer_ || *holder == *clusterServer_) return false;
  log_.rellixlog("room " + room.asString() + " is not here: asking the lookup for server " +
                 std::to_string(*holder));
  redirect_ = Redirect{room, *holder};
  startAsideLookup(LookupPurpose::Redirect, room.asString());
  return true;
}

void RellixClient::redirectAnswered(const LookupReply& reply) {
  endAsideLookup();
  if (!redirect_) return;
  const bool holds = reply.status == LookupReply::Status::Found && reply.server &&
                     *reply.server == redirect_->server;
  if (!holds || connectionState_ != State::CONNECTED) {
    // The room's server is not live (or not known to this lookup): the room
    // is nowhere to be joined, which is what this server said.
    log_.rellixlog("the lookup names no server holding the room");
    redirect_.reset();
    fire(name::onJoinRoomDone, Code::RESOURCE_NOT_FOUND, std::optional<Json>());
    return;
  }
  log_.rellixlog("moving to " + serverText(*reply.server, reply.address));
  // Signed out here (a later login elsewhere would end this session anyway);
  // the close does not wait for the server's.
  if (tcp_->isConnected()) sendTcp(builder_.buildEmptyRequest(R::SIGNOUT));
  closeConnection();
  config_.session_id = 0;
  config_.rellix_host = reply.address;
  clusterServer_ = reply.server;
  serverAddressKnown_ = true;
  pendingKeepAlives_ = 0;
  lastConnectFailure_.reset();
  connectionState_ = State::CONNECTING;
  redirect_->moving = true;
}

void RellixClient::sendRedirectJoin() {
  redirect_->joinSent = true;
  const Json room = redirect_->room;
  joinRoom(room);
}

void RellixClient::abandonRedirect(Code code, bool quiet) {
  if (!redirect_) return;
  if (lookupPurpose_ == LookupPurpose::Redirect) endAsideLookup();
  redirect_.reset();
  if (!quiet) fire(name::onJoinRoomDone, code, std::optional<Json>());
}

// ---------------------------------------------------------------- a server that is gone

void RellixClient::roomConnectFailed() {
  if (!clusterServer_ || !serverAddressKnown_ || asideLookupDue()) return;
  if (connectionState_ != State::CONNECTING && connectionState_ != State::RECOVERING) return;
  const double now = clock_.monotonicMs();
  if (now - lastReplacementLookupMs_ < kReplacementLookupMs) return;
  lastReplacementLookupMs_ = now;
  log_.rellixlog(serverText(*clusterServer_, config_.rellix_host) +
                 " cannot be reached: asking the lookup");
  // No room hint: a room on a server that is gone went with it.
  startAsideLookup(LookupPurpose::Replacement, std::string());
}

void RellixClient::replacementAnswered(const LookupReply& reply) {
  endAsideLookup();
  if (reply.status != LookupReply::Status::Found || !reply.server || !clusterServer_) return;
  if (*reply.server == *clusterServer_ && reply.address == config_.rellix_host) return;
  // A session lives on the server that made it: a recovery there is refused
  // (RESOURCE_NOT_FOUND), and the caller signs in afresh, on that server.
  log_.rellixlog("trying " + serverText(*reply.server, reply.address) + " in its place");
  config_.rellix_host = reply.address;
  clusterServer_ = reply.server;
}

}  // namespace room

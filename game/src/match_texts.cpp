/*
 * Receives the short texts that the two players of a match exchange through the room server, and
 * turns them into actions. A payload is split at the separator, its first piece is looked up in a
 * table of codes, its values are checked, and the row's handler runs if this player's side takes
 * that code. Handlers ask Main for the room or match screen when they run, since either may be
 * gone by then. A match starts with a handshake: the guest's arrival makes the host reply after a
 * delay and start, and the reply starts the guest. A goal text or the other player's leaving ends
 * it through endMatch.
 */
#include "game/match_texts.h"

#include <cmath>

#include "game/main.h"
#include "game/match_screen.h"
#include "game/rellix_listeners.h"
#include "game/screen_flow.h"
#include "game/split.h"
#include "platform/core/number_text.h"
#include "platform/core/trace.h"
#include "platform/core/utf8.h"
#include "room_client/RellixClient.h"

namespace game::texts {

std::string updatePeersText(std::string_view code, std::initializer_list<double> values) {
  std::string text(code);
  for (double value : values) {
    text += kSeparator;
    text += platform::numberText(value);
  }
  return text;
}

// The value goes in unescaped, so a separator inside it reads as a further piece on the other
// side.
std::string updatePeersText(std::string_view code, std::string_view value) {
  std::string text(code);
  text += kSeparator;
  text += value;
  return text;
}

}  // namespace game::texts

namespace game {

using namespace platform::engine;

// Any side but the host counts as "client".
const char* sideName(Side side) {
  return side == Side::Host ? "server" : "client";
}

namespace {

// The room screen, only while it is the one showing.
RoomScreen* shownRoom(Main& main) {
  if (main.engine().screens().current() != kMultiRoom) return nullptr;
  return main.roomScreen();
}

bool finite(double v) {
  return std::isfinite(v);
}

}  // namespace

// One row per code: what follows it, who sends it, who acts on it. "11" is
// the host's own "10" answered and handed back by the room server; "8" and
// "9" are never sent by this game and are taken only by a host.
const MatchTexts::Row MatchTexts::kRows[] = {
    {texts::kServerMessageTest, Values::None, kHostSide, kNobody, &MatchTexts::nothing},
    {texts::kGuestArrived, Values::Name, kGuestSide, kHostSide, &MatchTexts::guestArrived},
    {texts::kHostReply, Values::Name, kHostSide, kGuestSide, &MatchTexts::hostReplied},
    {texts::kGuestSide, Values::Name, kGuestSide, kHostSide, &MatchTexts::guestSide},
    {texts::kGuestTarget, Values::Target, kGuestSide, kHostSide, &MatchTexts::topTarget},
    {texts::kHostTarget, Values::Target, kHostSide, kGuestSide, &MatchTexts::bottomTarget},
    {texts::kPuckVelocity, Values::Velocity, kBothSides, kBothSides, &MatchTexts::puckVelocity},
    {texts::kPuckPosition, Values::Position, kBothSides, kBothSides, &MatchTexts::puckPosition},
    {texts::kForceVelocity, Values::Velocity, kGuestSide, kHostSide, &MatchTexts::forceVelocity},
    {texts::kGlidePuck, Values::Position, kGuestSide, kHostSide, &MatchTexts::glidePuck},
    {texts::kLagPing, Values::None, kBothSides, kHostSide, &MatchTexts::lagPing},
    {texts::kLagPong, Values::None, kHostSide, kHostSide, &MatchTexts::lagPong},
    {texts::kPuckLeft, Values::None, kBothSides, kBothSides, &MatchTexts::puckLeft},
};

MatchTexts::MatchTexts(Main& main) : main_(main), faults_("match texts", main.engine().clock()) {}

// The code must match exactly; null means that no row knows it.
const MatchTexts::Row* MatchTexts::rowOf(std::string_view code) {
  for (const Row& row : kRows) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// Returns an empty view when the values fit the row, otherwise the reason for the fault report. On
// the way it fills text.x and text.y, which hold checked numbers only if the result is empty.
std::string_view MatchTexts::check(const Row& row, Received& text) {
  // The first piece is the code itself: a code with two numbers splits into three pieces and
  // counts as two values.
  const std::size_t values = text.pieces.size() - 1;
  switch (row.values) {
    case Values::None:
      return values == 0 ? "" : "wrong number of values";
    case Values::Name:
      // A name holding ", " arrives cut; only its first piece counts.
      return values >= 1 ? "" : "wrong number of values";
    case Values::Target:
    case Values::Velocity:
    case Values::Position:
      break;
  }
  if (values != 2) return "wrong number of values";
  const auto x = platform::parseNumberText(text.pieces[1]);
  const auto y = platform::parseNumberText(text.pieces[2]);
  if (!x || !y) return "not a number";
  if (!finite(*x) || !finite(*y)) return "not finite";
  text.x = *x;
  text.y = *y;
  bool within = false;
  // None and Name have returned above, so the default case is Position. Target shares its x range
  // and highest y and differs in the lowest y.
  switch (row.values) {
    case Values::Target:
      within = text.x >= reach::kMinX && text.x <= reach::kMaxX && text.y >= reach::kMinTargetY &&
               text.y <= reach::kMaxY;
      break;
    case Values::Velocity:
      within = std::abs(text.x) <= reach::kMaxSpeed && std::abs(text.y) <= reach::kMaxSpeed;
      break;
    default:
      within = text.x >= reach::kMinX && text.x <= reach::kMaxX && text.y >= reach::kMinY &&
               text.y <= reach::kMaxY;
      break;
  }
  return within ? "" : "beyond the table";
}

void MatchTexts::onUpdatePeersReceived(std::string_view payload) {
  GameState& state = main_.state();
  if (platform::traceDetailOn()) {
    const std::vector<std::string> pieces = split(payload, texts::kSeparator);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      platform::traceDetail("update peers " + std::to_string(i + 1) + ": " +
                            traceExample(pieces[i]));
    }
  }
  // Asked ahead of the checks that may return early, so a rejected payload is compared with this
  // game's own sent texts too.
  const bool echo = main_.ownEchoes().takeEcho(payload, main_.engine().clock().monotonicMs());
  if (!platform::isValidUtf8(payload)) {
    faults_.report("not UTF-8", payload);
    return;
  }
  Received text{.pieces = split(payload, texts::kSeparator)};
  const Row* row = rowOf(text.pieces.front());
  if (!row) {
    faults_.report("unknown code", payload);
    return;
  }
  if (const std::string_view fault = check(*row, text); !fault.empty()) {
    faults_.report(fault, payload);
    return;
  }
  // With no side chosen yet both masks are kNobody: the text is still checked for faults, but no
  // handler runs and the disconnect time stays as it is.
  const unsigned mine = state.side == Side::Host    ? kHostSide
                        : state.side == Side::Guest ? kGuestSide
                                                    : kNobody;
  // Only a text the other side may send, and not this game's own handed
  // back, shows that the other player is still there.
  const unsigned other = mine == kNobody ? kNobody : (kBothSides & ~mine);
  // On the host, a guest's target has kGuestSide in sentBy and resets the time, while the host's
  // own target coming back does not. Puck texts are sent by both sides, so there only the echo
  // test tells them apart.
  if (!echo && (row->sentBy & other) != 0) state.disconnectTime = 0;
  // Echoes are handled too: kLagPong is sent and taken by the host alone, so the lag measurement
  // depends on the host getting its own text back.
  if ((row->takenBy & mine) != 0) (this->*(row->handle))(text);
}

void MatchTexts::guestArrived(const Received& text) {
  // Piece 1 exists because check() refuses a name text without a value.
  const std::string& guest = text.pieces[1];
  platform::trace("the guest " + traceExample(guest) + " is in the room");
  if (RoomScreen* room = shownRoom(main_)) room->showOpponent(guest);
  // A host that has left the room screen meanwhile still starts the match.
  main_.engine().after(texts::kHostReplyMs, [this, alive = std::weak_ptr<int>(lifetime_)] {
    // The delayed call may run after this object has gone; the expired pointer then stops it
    // before it touches a member.
    if (!alive.lock()) return;
    main_.sendUpdatePeers(
        texts::updatePeersText(texts::kHostReply, main_.state().myUserName.value_or("")));
    startMatch();
  });
}

// The guest's half of the handshake. It starts at once, because the host has already waited before
// replying.
void MatchTexts::hostReplied(const Received& text) {
  const std::string& host = text.pieces[1];
  platform::trace("the host " + traceExample(host) + " starts the match");
  if (RoomScreen* room = shownRoom(main_)) room->showOpponent(host);
  startMatch();
}

void MatchTexts::guestSide(const Received& text) {
  platform::traceDetail("the guest plays " + traceExample(text.pieces[1]));
}

// The guest plays the top paddle. Only the target of its drag joint moves here; the physics pulls
// the paddle after it.
void MatchTexts::topTarget(const Received& text) {
  if (MatchScreen* match = main_.matchScreen()) match->setTopTarget(text.x, text.y);
}

void MatchTexts::bottomTarget(const Received& text) {
  if (MatchScreen* match = main_.matchScreen()) match->setBottomTarget(text.x, text.y);
}

// Each side takes the other's puck state only while its own puck is in the
// other's half; on the centre line neither does.
bool MatchTexts::inSendersHalf() const {
  MatchScreen* match = main_.matchScreen();
  // A match that has ended may still have its screen for a moment, but no puck.
  if (!match || !match->hasPuck()) return false;
  const double y = match->puckPosition().y;
  const auto side = main_.state().side;
  // Y grows downwards: the guest's paddle starts at 50 and the host's at 430, so a puck above the
  // line is in the guest's half. An unset side matches neither test and gives false.
  return (side == Side::Host && y < texts::kCentreLineY) ||
         (side == Side::Guest && y > texts::kCentreLineY);
}

void MatchTexts::puckVelocity(const Received& text) {
  // The match screen needs no null test here, since inSendersHalf() is true only when there is
  // one.
  if (inSendersHalf()) main_.matchScreen()->setPuckVelocity(text.x, text.y);
}

void MatchTexts::puckPosition(const Received& text) {
  if (inSendersHalf()) main_.matchScreen()->movePuck(text.x, text.y);
}

// Unlike puckVelocity, this applies wherever the puck is, so the guest can set the host's puck in
// either half.
void MatchTexts::forceVelocity(const Received& text) {
  MatchScreen* match = main_.matchScreen();
  if (match && match->hasPuck()) match->setPuckVelocity(text.x, text.y);
}

void MatchTexts::glidePuck(const Received& text) {
  MatchScreen* match = main_.matchScreen();
  if (match && match->hasPuck()) match->glidePuck(text.x, text.y, texts::kGlideMs);
}

void MatchTexts::lagPing(const Received&) {
  main_.sendUpdatePeers(texts::kLagPong);
}

// measureLag() stores the frames counted since the last measurement and sends the next ping, which
// keeps the exchange going.
void MatchTexts::lagPong(const Received&) {
  if (MatchScreen* match = main_.matchScreen()) match->measureLag();
}

void MatchTexts::puckLeft(const Received&) {
  endMatch();
}

// Both sides of the handshake end here. The fallback to Host serves only the trace and does not
// set the side.
void MatchTexts::startMatch() {
  main_.state().stage = stages::kStartingGame;
  // Stopped before the change: with no transition the room screen is hidden
  // and discarded within the call.
  if (RoomScreen* room = main_.roomScreen()) room->stopStageRefresh();
  platform::trace("match begun as " +
                  std::string(sideName(main_.state().side.value_or(Side::Host))));
  main_.engine().screens().go(std::string(kMultiGame), flow::kImmediate);
}

// The match screen ends the match itself; once it has gone (a late "12"
// after the end), the end's requests and the way back are repeated here.
void MatchTexts::endMatch() {
  faults_.flush();
  if (MatchScreen* match = main_.matchScreen()) {
    // endGame() resets the disconnect state, leaves the room and goes to the menu itself, so
    // nothing below may run as well.
    match->endGame();
    return;
  }
  GameState& state = main_.state();
  state.disconnectPause = false;
  state.disconnectTime = 0;
  // Without a client or a room id the requests are skipped, but the player still gets back to the
  // menu.
  if (room::RellixClient* client = main_.room(); client && state.what_room) {
    const platform::Json room = roomIdValue(*state.what_room);
    client->unsubscribeRoom(room);
    client->leaveRoom(room);
    client->deleteRoom(room);
  }
  main_.engine().screens().go(std::string(kMenu), flow::kImmediate);
}

void MatchTexts::onUserLeftRoom(const std::optional<std::string>& user,
                                const std::optional<std::string>& roomId) {
  const GameState& state = main_.state();
  MatchScreen* match = main_.matchScreen();
  // The separate roomId test matters: two empty optionals compare equal, so a notice without a
  // room would otherwise pass for this one.
  if (!match || !match->hasPuck() || !roomId || roomId != state.what_room) return;
  // The notice may name this player under either of two names. One without a user counts as the
  // other player's leaving.
  if (user && (user == state.myLoggedUserName || user == state.name)) return;
  platform::trace("the room server says " + traceExample(user.value_or("")) + " left the room");
  otherPlayerLeft();
}

void MatchTexts::otherPlayerLeft() {
  MatchScreen* match = main_.matchScreen();
  // endMatch() takes the puck away, so a second report of the same departure stops here and the
  // alert is not shown twice.
  if (!match || !match->hasPuck()) return;
  platform::trace("the other player has left the match");
  main_.engine().showAlert(
      {.title = texts::kOtherLeftTitle, .message = texts::kOtherLeft, .buttons = {texts::kOk}});
  endMatch();
}

}  // namespace game

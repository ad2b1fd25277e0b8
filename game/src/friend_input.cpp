/*
 * Friend features that the screens share: asking for a name in a text field over a grey image,
 * sending a friend request, and listing friends. Names come from the stored text through
 * readFriends, pending requests come from the listeners' private texts, and addFriendRows can
 * append either list to a table.
 */
#include "game/friend_input.h"

#include <memory>

#include "game/main.h"
#include "game/match_texts.h"
#include "game/rellix_listeners.h"
#include "game/save_data.h"
#include "game/split.h"
#include "platform/core/trace.h"
#include "room_client/RellixClient.h"

namespace game {

using namespace platform::engine;

void openFriendInput(Main& main, std::function<void(const std::string&)> done) {
  Engine& engine = main.engine();
  auto overlay = engine.overlay().newImage("grey.png", kContentWidth / 2, kContentHeight / 2);
  overlay->setName(kFriendInputOverlay);
  auto field = engine.newTextField(
      {.x = 160, .y = 60, .width = 250, .height = 50, .placeholder = kFriendInputPlaceholder});
  field->setName(kFriendInputField);
  // The field holds its own listener, so it refers to itself weakly.
  std::weak_ptr<TextField> self = field;
  field->setOnEdit([overlay, self, done = std::move(done)](const EditEvent& event) {
    if (event.phase != EditPhase::Submitted && event.phase != EditPhase::Ended) return;
    // Overlay and field go before done runs, so the callback finds the screen without them.
    overlay->removeSelf();
    if (auto f = self.lock()) f->removeSelf();  // no further events after this
    done(event.text);
  });
  field->focus();
}

void sendFriendRequest(Main& main, const std::string& typed) {
  // Once the listeners are loaded, their private texts handle the request; before that the text
  // goes straight to the room client, if there is one.
  if (RellixListeners* listeners = main.listeners()) {
    listeners->privateTexts().sendFriendRequest(typed);
  } else {
    if (room::RellixClient* client = main.room())
      client->sendPrivateChat(typed, texts::kFriendRequest);
    platform::trace("friend request sent to \"" + typed + "\"");
  }
}

const char* touchPhaseName(TouchPhase phase) {
  switch (phase) {
    case TouchPhase::Began:
      return "began";
    case TouchPhase::Moved:
      return "moved";
    case TouchPhase::Ended:
      return "ended";
    case TouchPhase::Cancelled:
      return "cancelled";
  }
  return "";
}

std::vector<std::string> readFriends(Main& main) {
  const std::optional<std::string> text = main.saveData().readData(kKeyFriends);
  // Nothing stored leaves friendTable as it was.
  if (!text) return {};
  std::vector<std::string> pieces = split(*text, texts::kSeparator);
  main.state().friendTable = pieces;
  // Text after the last separator is not a friend. With S as the separator, "annSbobS" splits into
  // "ann", "bob" and "": the caller gets the first two, while friendTable keeps all three.
  pieces.pop_back();  // split always gives at least one piece
  return pieces;
}

std::vector<std::string> pendingRequestRows(Main& main) {
  std::vector<std::string> rows;
  if (RellixListeners* listeners = main.listeners()) {
    for (const std::string& name : listeners->privateTexts().pending()) {
      rows.push_back(name + kAskedSuffix);
    }
  }
  return rows;
}

void addFriendRows(TableView& list, const std::vector<std::string>& names, double fontSize) {
  constexpr double kRowHeight = 40;
  for (const std::string& name : names) {
    list.insertRow(kRowHeight);
    // The row just inserted is the last one, so names are added below the rows already in the
    // list.
    list.row(list.rowCount() - 1)
        .newText({.text = name, .x = list.width() / 2, .y = kRowHeight / 2, .fontSize = fontSize});
  }
}

}  // namespace game

// The friends of the menu, the profile and the room screen: the add-friend
// input that the menu, the profile and the lobby share, the friend request,
// and the friend list as the store keeps it.
//
// The add-friend input: a text
// field over a dimming overlay; when its editing is submitted or ends, the
// typed name goes to the caller and the field and the overlay are removed.
// The input belongs to no screen: it stays, over whatever is shown, until its
// editing ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform::engine {
class TableView;
enum class TouchPhase;
}  // namespace platform::engine

namespace game {

class Main;

inline constexpr const char* kFriendInputPlaceholder = "Enter Friend's Username";
// Names of the two parts, for tests.
inline constexpr const char* kFriendInputField = "friendInput";
inline constexpr const char* kFriendInputOverlay = "friendInputOverlay";

// Opens the input with the keyboard focus; done(typed) runs once, when its
// editing is submitted or ends, after the field and the overlay are gone.
void openFriendInput(Main& main, std::function<void(const std::string& typed)> done);

// The friend request of the menu and the profile: the private chat text "1"
// to the typed name, sent as typed (empty included), with a trace line.
void sendFriendRequest(Main& main, const std::string& typed);

// "began", "moved", "ended" or "cancelled", for the buttons' trace lines.
const char* touchPhaseName(platform::engine::TouchPhase phase);

// Reads the friend list from the store: when it is kept, its pieces (cut at
// ", ") go into friendTable, and the names (every piece but the last, which
// is the empty text after the last ", ") are returned; when it is not, the
// list is empty and friendTable is left as it was.
std::vector<std::string> readFriends(Main& main);

// The friend requests this player sent that wait for an answer, as rows of
// a friend list show them ("bob (asked)").
std::vector<std::string> pendingRequestRows(Main& main);
inline constexpr const char* kAskedSuffix = " (asked)";

// One row per name in the list, the name centred in the row.
void addFriendRows(platform::engine::TableView& list, const std::vector<std::string>& names,
                   double fontSize);

}  // namespace game

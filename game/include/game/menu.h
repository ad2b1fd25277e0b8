// menu: the hub after login. The tickets, a tab bar of three tabs, the match
// buttons on tab 1 (a scroll view) and the friend list with the add-friend
// button on tab 2. Built once, at its first showing, and kept for the whole
// run; every showing rereads the tickets, shows tab 1, discards the other
// screens once they are left and, 2000 ms later, joins the room server's lobby.
//
// Controls and their actions:
//   tab bar (topBar)         tab rule on touch end (thirds of the device width)
//   create-match button      the ticket rule, then the room screen as host
//   offline-match button     the offline match (singleTouch)
//   tournament button        the lobby (openLobby)
//   tab-2 panel              the profile (profileTouch)
//   add button (tab 2)       the add-friend input, then a friend request
// The offline-match and profile actions respond only while no popup is open.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/engine/screens.h"
#include "platform/engine/widgets.h"

namespace game {

class Main;

inline constexpr int kStartTickets = 10;  // written when the store holds no count
// The create-match button works while the count is at least this.
inline constexpr std::int64_t kLowestTicketsToPlay = -10000;
inline constexpr double kTabSlideMs = 300;
inline constexpr double kHighlightX[] = {42, 160, 280};  // tabs 1, 2, 3
inline constexpr double kTab2Away = 450;                 // the tab-2 group's x when not shown
inline constexpr double kLobbyJoinDelayMs = 2000;

inline constexpr const char* kNotEnoughTicketsTitle = "Ugh Oh.";
inline constexpr const char* kNotEnoughTicketsMessage =
    "Not Enough Tickets. (1 needed) \nScroll down to see free ticket offers.";
inline constexpr const char* kNotEnoughTicketsButton = "Ok";
inline constexpr const char* kExitTrace = "Application Exited, disconnecting from server.";

// The stored ticket text as a count: a decimal whole number, with an optional
// leading minus; anything else (empty, blanks, a fraction, out of range) is absent.
std::optional<std::int64_t> parseTicketCount(std::string_view text);

class Menu final : public platform::engine::Screen {
 public:
  explicit Menu(Main& main) : main_(main) {}

  void build() override;
  void willShow() override;

  // The tab bar's rule for a touch that ended at x (content units).
  void tabTouch(double x);
  int currentTab() const { return currentTab_; }

  // The create-match button's end of touch: the ticket rule.
  void createMatch();
  // The three screens the menu leads to besides the room screen.
  void singleTouch(const platform::engine::TouchEvent& event);
  void profileTouch(const platform::engine::TouchEvent& event);
  void openLobby();

 private:
  bool shown();  // the menu is the screen shown (its listeners outlive hiding)
  void buildTab1();
  void buildTab2();
  void updateFriends();
  void readTickets();
  void showTab(int tab, bool animated);
  void handleButtonEvent(const platform::engine::TouchEvent& event);
  void addTouch(const platform::engine::TouchEvent& event);
  void onSystemEvent(platform::engine::SystemEvent event);

  Main& main_;
  int currentTab_ = 1;
  std::shared_ptr<platform::engine::Image> glow_;
  std::shared_ptr<platform::engine::Text> ticketLabel_;
  std::shared_ptr<platform::engine::ScrollView> scroll_;
  std::shared_ptr<platform::engine::Group> tab2_;
  std::shared_ptr<platform::engine::TableView> friendList_;
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace game

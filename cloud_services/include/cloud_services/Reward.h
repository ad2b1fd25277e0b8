// The record of the reward service: a reward, or a user's points of one, as
// an answer gives it. A field the answer leaves out stays absent.
#pragma once

#include <optional>
#include <string>

#include "cloud_client/ResponseCallback.h"
#include "platform/core/json.h"

namespace cloud {

class Reward : public OrvaneRecord {
 public:
  const std::optional<std::string>& getName() const { return name_; }
  void setName(std::string value) { name_ = std::move(value); }
  const std::optional<std::string>& getDescription() const { return description_; }
  void setDescription(std::string value) { description_ = std::move(value); }
  // The game in which the points were earned.
  const std::optional<std::string>& getGameName() const { return gameName_; }
  void setGameName(std::string value) { gameName_ = std::move(value); }
  // The user who holds the points.
  const std::optional<std::string>& getUserName() const { return userName_; }
  void setUserName(std::string value) { userName_ = std::move(value); }
  const std::optional<double>& getPoints() const { return points_; }
  void setPoints(double value) { points_ = value; }
  // The user's rank as the answer writes it (a number or a text).
  const std::optional<platform::Json>& getRank() const { return rank_; }
  void setRank(platform::Json value) { rank_ = std::move(value); }

 private:
  std::optional<std::string> name_;
  std::optional<std::string> description_;
  std::optional<std::string> gameName_;
  std::optional<std::string> userName_;
  std::optional<double> points_;
  std::optional<platform::Json> rank_;
};

}  // namespace cloud

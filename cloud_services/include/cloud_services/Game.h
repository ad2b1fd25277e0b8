// The records of the games and score board services: a Game of the catalogue
// with the scores an answer gives for it, each Score with the user's Facebook
// profile and the documents attached to it.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cloud_client/JSONDocument.h"
#include "cloud_client/ResponseCallback.h"

namespace cloud {

class FacebookProfile {
 public:
  const std::optional<std::string>& getName() const { return name_; }
  void setName(std::string value) { name_ = std::move(value); }
  const std::optional<std::string>& getId() const { return id_; }
  void setId(std::string value) { id_ = std::move(value); }
  const std::optional<std::string>& getPicture() const { return picture_; }
  void setPicture(std::string value) { picture_ = std::move(value); }

 private:
  std::optional<std::string> name_;
  std::optional<std::string> id_;
  std::optional<std::string> picture_;
};

class Score {
 public:
  const std::optional<std::string>& getUserName() const { return userName_; }
  void setUserName(std::string value) { userName_ = std::move(value); }
  const std::optional<double>& getValue() const { return value_; }
  void setValue(double value) { value_ = value; }
  // The id editScoreValueById takes.
  const std::optional<std::string>& getScoreId() const { return scoreId_; }
  void setScoreId(std::string value) { scoreId_ = std::move(value); }
  // When the score was saved, as the answer writes it.
  const std::optional<std::string>& getCreatedOn() const { return createdOn_; }
  void setCreatedOn(std::string value) { createdOn_ = std::move(value); }
  const std::optional<FacebookProfile>& getFacebookProfile() const { return facebookProfile_; }
  void setFacebookProfile(FacebookProfile value) { facebookProfile_ = std::move(value); }
  const JSONDocumentList& getJsonDocList() const { return jsonDocList_; }
  void setJsonDocList(JSONDocumentList value) { jsonDocList_ = std::move(value); }

 private:
  std::optional<std::string> userName_;
  std::optional<double> value_;
  std::optional<std::string> scoreId_;
  std::optional<std::string> createdOn_;
  std::optional<FacebookProfile> facebookProfile_;
  JSONDocumentList jsonDocList_;
};

// The scores of an answer: none, one score (an answer member holding one
// object or an empty array), or a list (a member holding a non-empty array).
using ScoreList = std::variant<std::monostate, Score, std::vector<Score>>;

class Game : public OrvaneRecord {
 public:
  const std::optional<std::string>& getName() const { return name_; }
  void setName(std::string value) { name_ = std::move(value); }
  const std::optional<std::string>& getDescription() const { return description_; }
  void setDescription(std::string value) { description_ = std::move(value); }
  const ScoreList& getScoreList() const { return scoreList_; }
  void setScoreList(ScoreList value) { scoreList_ = std::move(value); }

 private:
  std::optional<std::string> name_;
  std::optional<std::string> description_;
  ScoreList scoreList_;
};

}  // namespace cloud

// One table per cloud service: each operation under its own name, its
// arguments in the order the operation takes them, and the call.
#include "cloud_client/CustomCodeService.h"
#include "cloud_client/User.h"
#include "cloud_client/UserService.h"
#include "cloud_services/GameService.h"
#include "cloud_services/PushNotificationService.h"
#include "cloud_services/RewardService.h"
#include "cloud_services/ScoreBoardService.h"
#include "cloud_services/StorageService.h"
#include "operation_table.h"

namespace orvane_cli {

namespace {

using cloud::OrvaneAPI;
using cloud::ResponseCallback;
using platform::Json;

// These aliases keep the rows below short. Text is already the default kind of a Param, so a row
// that gives just a name is a text; kText is spelled out only where the optional flag has to
// follow it, because the fields are filled by position.
constexpr ArgKind kText = ArgKind::Text;
constexpr ArgKind kPassword = ArgKind::Password;
// Used for the session id and the Facebook access token, which must come from standard input or a
// file. Passwords use kPassword instead, which also accepts the word as typed.
constexpr ArgKind kSecret = ArgKind::Secret;
constexpr ArgKind kNumber = ArgKind::Number;
constexpr ArgKind kJson = ArgKind::Json;
constexpr ArgKind kValue = ArgKind::Value;
constexpr ArgKind kUsers = ArgKind::Users;
constexpr ArgKind kAcl = ArgKind::Acl;

// The accessors are called inside the lambdas, not once up front, because the OrvaneAPI arrives
// only when an operation is run; the static tables themselves hold no service.
cloud::UserService& users(OrvaneAPI& api) {
  return api.buildUserService();
}
cloud::StorageService& storage(OrvaneAPI& api) {
  return api.buildStorageService();
}
cloud::GameService& games(OrvaneAPI& api) {
  return api.buildGameService();
}
cloud::ScoreBoardService& scores(OrvaneAPI& api) {
  return api.buildScoreBoardService();
}
cloud::RewardService& rewards(OrvaneAPI& api) {
  return api.buildRewardService();
}
cloud::PushNotificationService& push(OrvaneAPI& api) {
  return api.buildPushNotificationService();
}

// A null JSON argument is an absent query.
std::optional<Json> optionalJson(const Json& json) {
  // The word null gives nullopt, while {} is still passed on as a query. The other branch builds
  // the optional explicitly so that both sides of the conditional have a common type.
  return json.isNull() ? std::nullopt : std::optional<Json>(json);
}

// A row's lambda reads its arguments by their position in the row's own list: in createUser,
// a.text(1) is the password because password is the second entry. The compiler can't check this,
// since swapped texts have the same type, so adding, removing or moving an entry means renumbering
// the indexes in the lambda beside it.
ServiceTable userTable() {
  return {"user",
          "the application's user accounts (cloud UserService)",
          {
              {"createUser",
               {{"userName"}, {"password", kPassword}, {"email"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // A password is fetched with text() like any other word; whether it was typed or
                 // read from standard input has been settled by its kind before the call.
                 users(api).createUser(a.text(0), a.text(1), a.text(2), cb);
               }},
              {"authenticate",
               {{"userName"}, {"password", kPassword}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 users(api).authenticate(a.text(0), a.text(1), cb);
               }},
              {"getUser",
               {{"userName"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 users(api).getUser(a.text(0), cb);
               }},
              {"getUserByEmailId",
               {{"emailId"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 users(api).getUserByEmailId(a.text(0), cb);
               }},
              {"updateEmail",
               {{"userName"}, {"emailAddress"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 users(api).updateEmail(a.text(0), a.text(1), cb);
               }},
              {"deleteUser",
               {{"userName"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 users(api).deleteUser(a.text(0), cb);
               }},
              {"changeUserPassword",
               {{"userName"}, {"oldPassword", kPassword}, {"newPassword", kPassword}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // The old password goes before the new one. Both are texts, so exchanging the two
                 // indexes would still compile and would send the new password as the old.
                 users(api).changeUserPassword(a.text(0), a.text(1), a.text(2), cb);
               }},
              {"resetUserPassword",
               {{"userName"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 users(api).resetUserPassword(a.text(0), cb);
               }},
              {"lockUser",
               {{"userName"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 users(api).lockUser(a.text(0), cb);
               }},
              {"unlockUser",
               {{"userName"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 users(api).unlockUser(a.text(0), cb);
               }},
              {"getAllUsers",
               {},
               [](OrvaneAPI& api, const Args&, const ResponseCallback& cb) {
                 // An operation without arguments still receives an Args, because all rows share
                 // one call signature; the parameter is left unnamed since nothing is read from
                 // it.
                 users(api).getAllUsers(cb);
               }},
              {"getAllUsersCount",
               {},
               [](OrvaneAPI& api, const Args&, const ResponseCallback& cb) {
                 users(api).getAllUsersCount(cb);
               }},
              {"getAllUsersByPaging",
               {{"max", kNumber}, {"offset", kNumber}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // The numbers are dereferenced here, unlike in the other tables, where the
                 // optional itself is passed on. That relies on both entries being required: if
                 // one were marked optional, leaving it off would dereference an empty optional,
                 // which is undefined. The words 10 20 become max 10 and offset 20.
                 users(api).getAllUsersByPaging(*a.number(0), *a.number(1), cb);
               }},
              {"getLockedUsers",
               {},
               [](OrvaneAPI& api, const Args&, const ResponseCallback& cb) {
                 users(api).getLockedUsers(cb);
               }},
              {"getLockedUsersCount",
               {},
               [](OrvaneAPI& api, const Args&, const ResponseCallback& cb) {
                 users(api).getLockedUsersCount(cb);
               }},
              {"getLockedUsersWithPaging",
               {{"max", kNumber}, {"offset", kNumber}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // Same rule as getAllUsersByPaging: max and offset must stay required as long as
                 // they are dereferenced.
                 users(api).getLockedUsersWithPaging(*a.number(0), *a.number(1), cb);
               }},
              {"logout",
               {{"sessionId", kSecret}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // The session id can't be typed on the command line, because its kind is kSecret:
                 // the word has to be - for a line of standard input or @FILE for the first line
                 // of a file.
                 users(api).logout(a.text(0), cb);
               }},
              {"createOrUpdateProfile",
               {{"userName"}, {"profile", kJson}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // This operation takes a User object instead of loose arguments, so one is put
                 // together here with just the name and the profile set. It is a local passed by
                 // pointer and is destroyed when the lambda returns, so the pointer must not be
                 // used after that.
                 cloud::User user;
                 // The name is dereferenced because the setter is given a plain text; this holds
                 // as long as userName stays a required argument.
                 user.setUserName(*a.text(0));
                 // The profile word has already been parsed as JSON by its kind, so what is
                 // converted here is a Json value and not the typed text.
                 user.setProfile(cloud::Profile::fromJson(a.json(1)));
                 users(api).createOrUpdateProfile(&user, cb);
               }},
          }};
}

ServiceTable customCodeTable() {
  return {"custom",
          "the application's custom code (cloud CustomCodeService)",
          {
              {"runJavaCode",
               {{"name"}, {"jsonBody", kJson}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // The service is fetched directly, with no accessor like those above, as this is
                 // the one row that uses it. The body is passed as a parsed Json, so a word that
                 // isn't JSON can't reach this call.
                 api.buildCustomCodeService().runJavaCode(a.text(0), a.json(1), cb);
               }},
          }};
}

// The rows here begin with dbName and collectionName, except findAllCollections, which takes just
// the database. Indexes 0 and 1 therefore mean the same thing in the other rows, and what is
// particular to an operation starts at index 2.
ServiceTable storageTable() {
  return {
      "storage",
      "JSON documents in collections of databases (cloud StorageService)",
      {
          {"insertJSONDocument",
           {{"dbName"}, {"collectionName"}, {"json", kJson}},
           [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
             storage(api).insertJSONDocument(a.text(0), a.text(1), a.json(2), cb);
           }},
          {"findAllDocuments",
           {{"dbName"}, {"collectionName"}},
           [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
             storage(api).findAllDocuments(a.text(0), a.text(1), cb);
           }},
          {"findAllDocumentsByPaging",
           {{"dbName"}, {"collectionName"}, {"max", kNumber}, {"offset", kNumber}},
           [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
             // The service takes these numbers as they come from number(), so there is no
             // dereference. The row still marks both as required, so max and offset have to be
             // typed.
             storage(api).findAllDocumentsByPaging(a.text(0), a.text(1), a.number(2), a.number(3),
                                                   cb);
           }},
          {"findAllCollections",
           {{"dbName"}},
           [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
             storage(api).findAllCollections(a.text(0), cb);
           }},
          {"findAllDocumentsCount",
           {{"dbName"}, {"collectionName"}},
           [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
             storage(api).findAllDocumentsCount(a.text(0), a.text(1), cb);
           }},
          {"findDocumentById",
           {{"dbName"}, {"collectionName"}, {"docId"}},
           [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
             storage(api).findDocumentById(a.text(0), a.text(1), a.text(2), cb);
           }},
          {"findDocumentByKeyValue",
           {{"dbName"}, {"collectionName"}, {"key"}, {"value"}},
           [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
             // value has the default Text kind here, so the word 42 is passed as the text "42". In
             // deleteDocumentsByKeyValue the same word is a JSON number, so the two operations can
             // treat one command-line word differently.
             storage(api).findDocumentByKeyValue(a.text(0), a.text(1), a.text(2), a.text(3), cb);
           }},
          {"findDocumentsByLocation",
           {{"dbName"}, {"collectionName"}, {"geoQuery", kJson}},
           [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
             // The kind settles just that the word is JSON. Which members a geo query needs isn't
             // checked in this table, so a query of the wrong shape is passed on as it is.
             storage(api).findDocumentsByLocation(a.text(0), a.text(1), a.json(2), cb);
           }},
          {"findDocumentsByQuery",
           {{"dbName"}, {"collectionName"}, {"query", kJson}},
           [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
             storage(api).findDocumentsByQuery(a.text(0), a.text(1), a.json(2), cb);
           }},
          {"findDocumentsByQueryWithPaging",
           {{"dbName"},
            {"collectionName"},
            {"query", kJson},
            {"max", kNumber},
            {"offset", kNumber}},
           [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
             // The query takes index 2, which moves max and offset to 3 and 4; in
             // findAllDocumentsByPaging, which has no query, they are at 2 and 3.
             storage(api).findDocumentsByQueryWithPaging(a.text(0), a.text(1), a.json(2),
                                                         a.number(3), a.number(4), cb);
           }},
          {"findDocsWithQueryPagingOrderBy",
           {{"dbName"},
            {"collectionName"},
            {"query", kJson},
            {"max", kNumber},
            {"offset", kNumber},
            {"orderByKey", kText, true},
            {"orderByType", kText, true}},
           [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
             // The two ordering texts may be left off and are passed on without a default, so the
             // service sees whether they were given. Arguments can be dropped only from the end of
             // the line: with six words text(5) is the key and text(6) is absent, and a type can't
             // be given without a key.
             storage(api).findDocsWithQueryPagingOrderBy(a.text(0), a.text(1), a.json(2),
                                                         a.number(3), a.number(4), a.text(5),
                                                         a.text(6), cb);
           }},
          {"updateDocumentByKeyValue",
           {{"dbName"}, {"collectionName"}, {"key"}, {"value"}, {"newJsonDoc", kJson}},
           [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
             // Four texts come before the document, so it is at index 4. key and value are
             // neighbours of the same type, and exchanging them would go unnoticed by the
             // compiler.
             storage(api).updateDocumentByKeyValue(a.text(0), a.text(1), a.text(2), a.text(3),
                                                   a.json(4), cb);
           }},
          {"updateDocumentByDocId",
           {{"dbName"}, {"collectionName"}, {"docId"}, {"newJsonDoc", kJson}},
           [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
             // A single document id stands where updateDocumentByKeyValue has a key and a value,
             // so the new document moves up to index 3.
             storage(api).updateDocumentByDocId(a.text(0), a.text(1), a.text(2), a.json(3), cb);
           }},
          {"deleteDocumentById",
           {{"dbName"}, {"collectionName"}, {"docId"}},
           [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
             storage(api).deleteDocumentById(a.text(0), a.text(1), a.text(2), cb);
           }},
          {"deleteAllDocuments",
           {{"dbName"}, {"collectionName"}},
           [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
             // Just the database and the collection are passed; no id, key or query narrows the
             // deletion. The operations that do narrow it are separate rows with their own names.
             storage(api).deleteAllDocuments(a.text(0), a.text(1), cb);
           }},
          {"deleteDocumentsByKeyValue",
           {{"dbName"}, {"collectionName"}, {"key"}, {"value", kValue}},
           [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
             // The one row that uses kValue, so the type of the value matters: 7 is passed as a
             // number, "7" with its JSON quotes as a text, and abc, which isn't JSON, as a text
             // too. It is fetched with json() and not text(), because it can be of any JSON type.
             storage(api).deleteDocumentsByKeyValue(a.text(0), a.text(1), a.text(2), a.json(3), cb);
           }},
          {"saveOrupdateDocumentByKeyValue",
           {{"dbName"}, {"collectionName"}, {"key"}, {"value"}, {"newJsonDoc", kJson}},
           [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
             // The odd capitals in the name are those of the service's method, and the name is
             // also the word typed on the command line, so respelling it in the row would change
             // the command.
             storage(api).saveOrupdateDocumentByKeyValue(a.text(0), a.text(1), a.text(2), a.text(3),
                                                         a.json(4), cb);
           }},
          {"updateDocumentByQuery",
           {{"dbName"}, {"collectionName"}, {"query", kJson}, {"newJsonDoc", kJson}},
           [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
             // Both JSON arguments have the same type, so their order is kept only by the indexes:
             // the query at 2 comes first and the new document at 3 second.
             storage(api).updateDocumentByQuery(a.text(0), a.text(1), a.json(2), a.json(3), cb);
           }},
          {"addOrUpdateKeys",
           {{"dbName"}, {"collectionName"}, {"docId"}, {"json", kJson}},
           [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
             // Unlike the update rows that take a newJsonDoc, this one names its last argument
             // json, and that name is what the help text shows.
             storage(api).addOrUpdateKeys(a.text(0), a.text(1), a.text(2), a.json(3), cb);
           }},
          {"grantAccessOnDoc",
           {{"dbName"}, {"collectionName"}, {"docId"}, {"aclList", kAcl}},
           [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
             // acl() returns a variant that is passed on unopened. {"user":"bob","permission":"R"}
             // arrives as a single rule, and the same rule inside square brackets as a list of
             // one, so the two spellings stay distinct up to the service.
             storage(api).grantAccessOnDoc(a.text(0), a.text(1), a.text(2), a.acl(3), cb);
           }},
          {"revokeAccessOnDoc",
           {{"dbName"}, {"collectionName"}, {"docId"}, {"aclList", kAcl}},
           [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
             // Takes the same arguments as grantAccessOnDoc and differs just in the method called,
             // so a rule typed for one can be typed unchanged for the other.
             storage(api).revokeAccessOnDoc(a.text(0), a.text(1), a.text(2), a.acl(3), cb);
           }},
      }};
}

ServiceTable gameTable() {
  return {"game",
          "the application's games (cloud GameService)",
          {
              {"createGame",
               {{"gameName"}, {"description"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // description isn't marked optional, so the command line has to hold both words.
                 games(api).createGame(a.text(0), a.text(1), cb);
               }},
              {"getGameByName",
               {{"gameName"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 games(api).getGameByName(a.text(0), cb);
               }},
              {"getAllGames",
               {},
               [](OrvaneAPI& api, const Args&, const ResponseCallback& cb) {
                 games(api).getAllGames(cb);
               }},
              {"getAllGamesCount",
               {},
               [](OrvaneAPI& api, const Args&, const ResponseCallback& cb) {
                 games(api).getAllGamesCount(cb);
               }},
              {"getAllGamesWithPaging",
               {{"max", kNumber}, {"offset", kNumber}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // The service accepts optional numbers here, so they go through as they are, with
                 // no dereference as in the user table. Since both entries are required, the
                 // optionals hold a value when the row's own argument list has been followed.
                 games(api).getAllGamesWithPaging(a.number(0), a.number(1), cb);
               }},
          }};
}

// The score board operations that take a game and a user and nothing else.
Operation gameAndUser(std::string_view name,
                      void (cloud::ScoreBoardService::*operation)(const cloud::Text&,
                                                                  const cloud::Text&,
                                                                  const ResponseCallback&)) {
  // Builds a whole row from a name and a pointer to a member function. The pointer is captured by
  // value, so the stored lambda doesn't depend on this function's parameters after it returns.
  // name is a string_view that the row keeps, so callers must pass text that lives as long as the
  // table, such as the literals used below. With getUserRanking and the words chess bob, the
  // lambda calls getUserRanking("chess", "bob", cb).
  return {name,
          {{"gameName"}, {"userName"}},
          [operation](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
            (scores(api).*operation)(a.text(0), a.text(1), cb);
          }};
}

// The score board operations that take a game and a count.
Operation gameAndMax(std::string_view name,
                     void (cloud::ScoreBoardService::*operation)(const cloud::Text&,
                                                                 std::optional<double>,
                                                                 const ResponseCallback&)) {
  // Works like gameAndUser, with a number as the second argument. The pointer's type asks for
  // std::optional<double>, which is what number(1) returns, so it needs no dereference; the row
  // nevertheless makes max a required word.
  return {name,
          {{"gameName"}, {"max", kNumber}},
          [operation](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
            (scores(api).*operation)(a.text(0), a.number(1), cb);
          }};
}

// A row comes from a helper when both its argument list and its method's signature fit the helper
// exactly. The others are written out because they take one argument, a list of users, a secret or
// a different order of types. A method whose signature changes no longer matches the helper's
// pointer type and fails to compile.
ServiceTable scoreTable() {
  using S = cloud::ScoreBoardService;
  return {"score",
          "users' scores and rankings in the games (cloud ScoreBoardService)",
          {
              {"saveUserScore",
               {{"gameName"}, {"userName"}, {"gameScore", kNumber}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // The score travels as a double, so whole numbers are exact up to
                 // 9007199254740992 (2 to the 53rd) and may be rounded beyond that.
                 scores(api).saveUserScore(a.text(0), a.text(1), a.number(2), cb);
               }},
              {"editScoreValueById",
               {{"scoreId"}, {"gameScore", kNumber}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // The score is identified by its own id, without game or user, so the number is
                 // at index 1 here and at 2 in saveUserScore.
                 scores(api).editScoreValueById(a.text(0), a.number(1), cb);
               }},
              gameAndUser("getScoresByUser", &S::getScoresByUser),
              gameAndUser("getLowestScoreByUser", &S::getLowestScoreByUser),
              gameAndUser("getAverageScoreByUser", &S::getAverageScoreByUser),
              gameAndUser("getHighestScoreByUser", &S::getHighestScoreByUser),
              gameAndUser("getLastScoreByUser", &S::getLastScoreByUser),
              {"getLastGameScore",
               {{"userName"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // Takes a user and no game, so gameAndUser doesn't fit. The similarly named
                 // getLastScoreByUser above does take both.
                 scores(api).getLastGameScore(a.text(0), cb);
               }},
              gameAndUser("getUserRanking", &S::getUserRanking),
              {"getTopRankings",
               {{"gameName"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 scores(api).getTopRankings(a.text(0), cb);
               }},
              gameAndMax("getTopNRankings", &S::getTopNRankings),
              gameAndMax("getTopNRankers", &S::getTopNRankers),
              {"getTopRankingsByGroup",
               {{"gameName"}, {"userList", kUsers}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // The list is typed as one word holding a JSON array, such as ["bob","amy"].
                 // users() returns a reference into the Args, so it is valid only as long as they
                 // are.
                 scores(api).getTopRankingsByGroup(a.text(0), a.users(1), cb);
               }},
              {"getTopNRankersByGroup",
               {{"gameName"}, {"userList", kUsers}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // Despite the N in its name, this operation takes no count: its arguments are the
                 // game and the list of users.
                 scores(api).getTopNRankersByGroup(a.text(0), a.users(1), cb);
               }},
              {"getTopNRankersFromFacebook",
               {{"gameName"}, {"fbAccessToken", kSecret}, {"max", kNumber}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // The token sits between two ordinary arguments but can't be typed: for example
                 // chess @token.txt 5 reads it from the first line of token.txt. Once read it is a
                 // text like the others, and max stays at index 2.
                 scores(api).getTopNRankersFromFacebook(a.text(0), a.text(1), a.number(2), cb);
               }},
              gameAndMax("getTopNTargetRankers", &S::getTopNTargetRankers),
          }};
}

// The order of game, user and reward differs from row to row, following the method called. All
// three are texts, so a lambda copied from a neighbouring row compiles even when its order is
// wrong; compare the indexes with the row's own list.
ServiceTable rewardTable() {
  return {"reward",
          "rewards and users' reward points (cloud RewardService)",
          {
              {"createReward",
               {{"rewardName"}, {"description"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 rewards(api).createReward(a.text(0), a.text(1), cb);
               }},
              {"getAllRewards",
               {},
               [](OrvaneAPI& api, const Args&, const ResponseCallback& cb) {
                 rewards(api).getAllRewards(cb);
               }},
              {"getAllRewardsCount",
               {},
               [](OrvaneAPI& api, const Args&, const ResponseCallback& cb) {
                 rewards(api).getAllRewardsCount(cb);
               }},
              {"getAllRewardsWithPaging",
               {{"max", kNumber}, {"offset", kNumber}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 rewards(api).getAllRewardsWithPaging(a.number(0), a.number(1), cb);
               }},
              {"getRewardByName",
               {{"rewardName"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 rewards(api).getRewardByName(a.text(0), cb);
               }},
              {"earnRewards",
               {{"gameName"}, {"userName"}, {"rewardName"}, {"rewardPoints", kNumber}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // User comes before reward here, and the points are last at index 3. earnRewards
                 // and redeemRewards share one argument list and differ just in the method called.
                 rewards(api).earnRewards(a.text(0), a.text(1), a.text(2), a.number(3), cb);
               }},
              {"redeemRewards",
               {{"gameName"}, {"userName"}, {"rewardName"}, {"rewardPoints", kNumber}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 rewards(api).redeemRewards(a.text(0), a.text(1), a.text(2), a.number(3), cb);
               }},
              {"getGameRewardPointsForUser",
               {{"gameName"}, {"userName"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 rewards(api).getGameRewardPointsForUser(a.text(0), a.text(1), cb);
               }},
              {"getTopNRewardEarners",
               {{"gameName"}, {"rewardName"}, {"max", kNumber}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // The reward takes the second place, since no user is named, and the count
                 // follows at index 2.
                 rewards(api).getTopNRewardEarners(a.text(0), a.text(1), a.number(2), cb);
               }},
              {"getAllRewardsByUser",
               {{"userName"}, {"rewardName"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // No game is taken, and the user comes first and the reward second.
                 rewards(api).getAllRewardsByUser(a.text(0), a.text(1), cb);
               }},
              {"getUserRankingOnReward",
               {{"gameName"}, {"rewardName"}, {"userName"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // Here the reward comes before the user, the reverse of earnRewards, so the words
                 // chess gold bob ask about bob's place for the reward gold.
                 rewards(api).getUserRankingOnReward(a.text(0), a.text(1), a.text(2), cb);
               }},
              {"getTopNRewardEarnersByGroup",
               {{"gameName"}, {"rewardName"}, {"userList", kUsers}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // The list of users stands at index 2, where getTopNRewardEarners has its count;
                 // this operation takes no count.
                 rewards(api).getTopNRewardEarnersByGroup(a.text(0), a.text(1), a.users(2), cb);
               }},
          }};
}

// Argument order varies in this table as well: some rows start with the channel, some with the
// user and some with the message. These are plain texts, so the compiler won't notice a mix-up.
ServiceTable pushTable() {
  return {"push",
          "device tokens, channels and push messages (cloud PushNotificationService)",
          {
              {"storeDeviceToken",
               {{"userName"}, {"deviceToken"}, {"deviceType"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 push(api).storeDeviceToken(a.text(0), a.text(1), a.text(2), cb);
               }},
              {"createChannelForApp",
               {{"channel"}, {"description"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 push(api).createChannelForApp(a.text(0), a.text(1), cb);
               }},
              {"subscribeToChannel",
               {{"channel"}, {"userName"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // The channel comes first and the user second, whereas registerAndSubscribe takes
                 // the user first.
                 push(api).subscribeToChannel(a.text(0), a.text(1), cb);
               }},
              {"unsubscribeFromChannel",
               {{"channel"}, {"userName"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 push(api).unsubscribeFromChannel(a.text(0), a.text(1), cb);
               }},
              {"sendPushMessageToChannel",
               {{"channel"}, {"message"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // The message has the default Text kind, so a word such as {"alert":"hi"} is
                 // passed on as that very text and isn't parsed here.
                 push(api).sendPushMessageToChannel(a.text(0), a.text(1), cb);
               }},
              {"sendPushMessageToAll",
               {{"message"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 push(api).sendPushMessageToAll(a.text(0), cb);
               }},
              {"sendPushMessageToUser",
               {{"userName"}, {"message"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // The receiver comes before the message here, but after it in
                 // sendPushMessageToAllByType and sendPushMessageToGroup.
                 push(api).sendPushMessageToUser(a.text(0), a.text(1), cb);
               }},
              {"sendPushMessageToAllByType",
               {{"message"}, {"deviceType"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 push(api).sendPushMessageToAllByType(a.text(0), a.text(1), cb);
               }},
              {"sendPushMessageToGroup",
               {{"message"}, {"userList", kUsers}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // The message is first and the users, one word holding a JSON array, are second.
                 push(api).sendPushMessageToGroup(a.text(0), a.users(1), cb);
               }},
              {"sendPushToTargetUsers",
               {{"message"}, {"dbName"}, {"collectionName"}, {"query", kJson}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // query isn't marked optional, so a word has to be typed even when no query is
                 // wanted: null then becomes an absent query through optionalJson, while {} is
                 // passed on as a query.
                 push(api).sendPushToTargetUsers(a.text(0), a.text(1), a.text(2),
                                                 optionalJson(a.json(3)), cb);
               }},
              {"registerAndSubscribe",
               {{"userName"}, {"channelName"}, {"deviceToken"}, {"deviceType"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // The channel stands between the user and the token, so the token is at index 2,
                 // whereas storeDeviceToken has it at 1.
                 push(api).registerAndSubscribe(a.text(0), a.text(1), a.text(2), a.text(3), cb);
               }},
              {"unsubscribeDeviceToChannel",
               {{"userName"}, {"channelName"}, {"deviceToken"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 // Takes the same first three arguments as registerAndSubscribe, in the same
                 // order, but no device type.
                 push(api).unsubscribeDeviceToChannel(a.text(0), a.text(1), a.text(2), cb);
               }},
              {"deleteDeviceToken",
               {{"userName"}, {"deviceToken"}},
               [](OrvaneAPI& api, const Args& a, const ResponseCallback& cb) {
                 push(api).deleteDeviceToken(a.text(0), a.text(1), cb);
               }},
          }};
}

}  // namespace

const std::vector<ServiceTable>& serviceTables() {
  // Built on the first call and constant from then on, so references and pointers to its rows stay
  // valid while the program runs. A new service needs its own table function and an entry here;
  // without the entry it is neither listed nor found. The position in this list is its position in
  // --help.
  static const std::vector<ServiceTable> tables = {userTable(), customCodeTable(), storageTable(),
                                                   gameTable(), scoreTable(),      rewardTable(),
                                                   pushTable()};
  return tables;
}

}  // namespace orvane_cli

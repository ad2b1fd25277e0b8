// How completions become outcomes: records, lists, decoded answers, faults,
// answers that are neither, and network failures.
#include <gtest/gtest.h>

#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/OrvaneResponseBuilder.h"

using cloud::OrvaneException;
using cloud::OrvaneResult;
using cloud::ParamMap;
using cloud::User;

namespace {

// Feeds hand-made HTTP responses straight into the connector's completion step and checks which
// callback runs and what it is given. Nothing is sent: complete() fills a platform::HttpResponse,
// hands it over with the header map of the supposed request, and gathers the calls in an Outcome.
// That map steers the reading: resource picks the kind of record, isArray allows a list, and a map
// without a resource gives the plain decoded answer. Successes and exceptions are counted apart,
// so a test can tell one report from two, from none, or from one of the wrong sort.
struct Outcome {
  int successes = 0;
  int exceptions = 0;
  std::optional<OrvaneResult> result;
  std::optional<OrvaneException> error;
};

class Answers : public ::testing::Test {
 protected:
  // The callbacks capture the local out by reference, so the connector has to run them before its
  // complete() returns; the tests read the counters straight away, with no polling. The defaults
  // describe an ordinary 200 answer to a service call. If a callback ran twice, the later value
  // would stay in out and the counter would show 2.
  Outcome complete(std::string body, const ParamMap& headers, int status = 200,
                   bool network = false, bool customCode = false) {
    Outcome out;
    platform::HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.networkFailure = network;
    cloud::ResponseCallback cb{
        .onSuccess = [&](const OrvaneResult& r) { ++out.successes, out.result = r; },
        .onException = [&](const OrvaneException& e) { ++out.exceptions, out.error = e; }};
    api.connector().complete(response, headers, customCode, cb);
    return out;
  }
  // Has neither keys nor a URL: reading an answer needs none of the set-up that sending a request
  // does.
  cloud::OrvaneAPI api;
  // The two maps differ in isArray alone, so swapping one for the other on the same body changes
  // just the shape asked for.
  const ParamMap one{{"resource", "user"}};
  const ParamMap list{{"resource", "user"}, {"isArray", "true"}};
};

// The adjacent literals join into one text with nothing between them. OneUserRecord compares
// getStrResponse() with this whole text, so it has to stay exactly what is fed in.
const char* kUser =
    R"({"orvane":{"response":{"success":true,"users":{"user":{"userName":"ann","email":"ann@example.com",)"
    R"("sessionId":"s-1","accountLocked":false,"createdOn":"2014-03-05T07:05:09.000Z"}}}}})";

}  // namespace

TEST_F(Answers, OneUserRecord) {
  auto out = complete(kUser, one);
  // Has to stop the test on failure: after an exception result is an empty optional, and reading
  // through it would be undefined.
  ASSERT_EQ(out.successes, 1);
  auto user = out.result->record<User>();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->getUserName(), "ann");
  EXPECT_EQ(user->getEmail(), "ann@example.com");
  EXPECT_EQ(user->getSessionId(), "s-1");
  EXPECT_EQ(user->getAccountLocked(), false);
  EXPECT_EQ(user->getCreatedOn(), "2014-03-05T07:05:09.000Z");
  // A record keeps the text of the complete answer, envelope included, not just its own user
  // object.
  EXPECT_EQ(user->getStrResponse(), kUser);
  EXPECT_EQ(user->getResponseSuccess(), true);
  // The body has no totalRecords, and an absent count reads as an empty value, not as 0.
  EXPECT_FALSE(user->getTotalRecords());
}

TEST_F(Answers, ListShapes) {
  const std::string two =
      R"({"orvane":{"response":{"success":true,"users":{"user":[{"userName":"a"},{"userName":"b"}]}}}})";
  auto out = complete(two, list);
  ASSERT_TRUE(out.result && out.result->isList());
  auto users = out.result->list<User>();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0]->getUserName(), "a");
  EXPECT_EQ(users[1]->getUserName(), "b");
  // Each member of a list carries the same full answer text, not the slice it was built from.
  EXPECT_EQ(users[0]->getStrResponse(), two);
  EXPECT_EQ(users[1]->getStrResponse(), two);

  // One object where a list was asked for: one record, not a list of one.
  out = complete(kUser, list);
  ASSERT_TRUE(out.result && out.result->isRecord());
  EXPECT_EQ(out.result->record<User>()->getUserName(), "ann");

  // An empty array: one record without user fields.
  out = complete(R"({"orvane":{"response":{"success":true,"users":{"user":[]}}}})", list);
  ASSERT_TRUE(out.result && out.result->isRecord());
  EXPECT_FALSE(out.result->record<User>()->getUserName());
  EXPECT_EQ(out.result->record<User>()->getResponseSuccess(), true);

  // Without isArray an array answer is still read, as one record of its member.
  out = complete(two, one);
  // Checks the shape alone; which of the two members fills the record is not pinned down here.
  ASSERT_TRUE(out.result && out.result->isRecord());
}

TEST_F(Answers, CountAnswer) {
  auto out = complete(R"({"orvane":{"response":{"success":true,"totalRecords":42}}})", one);
  ASSERT_TRUE(out.result && out.result->isRecord());
  auto user = out.result->record<User>();
  EXPECT_FALSE(user->getUserName());
  // The count stands beside success in the response object, so it is read although there is no
  // users object to build a user from.
  EXPECT_EQ(user->getTotalRecords(), 42);
  // A list request whose answer has no users object does not fail either.
  out = complete(R"({"orvane":{"response":{"success":false}}})", list);
  ASSERT_TRUE(out.result && out.result->isRecord());
  // success being false does not turn the answer into an exception. The envelope decides which
  // callback runs, and the flag is then plain data for the caller to look at.
  EXPECT_EQ(out.result->record<User>()->getResponseSuccess(), false);
}

TEST_F(Answers, ProfileAndDocuments) {
  auto out =
      complete(R"({"orvane":{"response":{"success":true,"users":{"user":{"userName":"ann",)"
               R"("profile":{"firstName":"Ann","city":"Oslo","sex":"Female","pincode":"0150"},)"
               R"("jsonDoc":[{"_id":{"$oid":"d1"},"level":3},{"loc":[1,2],"x":"y"}]}}}}})",
               one);
  auto user = out.result->record<User>();
  ASSERT_TRUE(user && user->getProfile());
  EXPECT_EQ(user->getProfile()->getFirstName(), "Ann");
  EXPECT_EQ(user->getProfile()->getCity(), "Oslo");
  EXPECT_EQ(user->getProfile()->getSex(), cloud::UserGender::FEMALE);
  // The pincode is kept as text, so the leading zero of 0150 survives.
  EXPECT_EQ(user->getProfile()->getPincode(), "0150");
  EXPECT_FALSE(user->getProfile()->getMobile());
  // std::get throws if the variant holds the other alternative, so this line also proves that an
  // array under jsonDoc gives a list.
  const auto& docs = std::get<std::vector<cloud::JSONDocument>>(user->getJsonDocList());
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].getDocId(), "d1");
  // _id has moved to getDocId() and left the document: of _id and level just level remains. In the
  // second document loc goes the same way and becomes GeoTag(1, 2).
  EXPECT_EQ(platform::writeJson(docs[0].getJsonDoc()), R"({"level":3})");
  EXPECT_EQ(docs[1].getLocation(), cloud::GeoTag(1, 2));

  // A lone object under jsonDoc gives a single document, the variant's other alternative. This
  // answer also lacks success, which does not stop it from being read.
  out = complete(R"({"orvane":{"response":{"users":{"user":{"jsonDoc":{"a":1}}}}}})", one);
  EXPECT_TRUE(
      std::holds_alternative<cloud::JSONDocument>(out.result->record<User>()->getJsonDocList()));
}

TEST_F(Answers, FaultsAndAnswersThatAreNeither) {
  using Kind = cloud::OrvaneExceptionKind;
  struct Case {
    std::string body;
    int status;
    Kind kind;
    // Codes are compared as text: the number 2001 in a fault reads back as "2001". A member the
    // fault lacks reads as the four letters null, not as an empty string. For an answer that is no
    // fault, details carries the HTTP status instead.
    std::string message, appErrorCode, httpErrorCode, details;
  };
  const Case cases[] = {
      {R"({"orvaneFault":{"message":"UserName already exists","appErrorCode":2001,)"
       R"("httpErrorCode":409,"details":"taken"}})",
       // The codes are the fault's; the status line says something else.
       500, Kind::Fault, "UserName already exists", "2001", "409", "taken"},
      {R"({"orvaneFault":{"message":"m"}})", 404, Kind::Fault, "m", "null", "null", "null"},
      // A fault is a fault whatever its text: its details stay its own.
      {R"({"orvaneFault":{"message":"The cloud service sent an empty answer"}})", 503, Kind::Fault,
       cloud::OrvaneExceptionRequest::kEmptyAnswer, "null", "null", "null"},
      {"", 502, Kind::EmptyAnswer, cloud::OrvaneExceptionRequest::kEmptyAnswer, "null", "null",
       "HTTP status 502"},
      {"<html>Bad gateway</html>", 502, Kind::NotJsonAnswer,
       cloud::OrvaneExceptionRequest::kNotJsonAnswer, "null", "null", "HTTP status 502"},
      {R"({"something":1})", 200, Kind::NoFault, cloud::OrvaneExceptionRequest::kNoEnvelope, "null",
       "null", "HTTP status 200"},
      {R"([1,2])", 200, Kind::NoFault, cloud::OrvaneExceptionRequest::kNoEnvelope, "null", "null",
       "HTTP status 200"},
      {R"({"orvaneFault":"flat"})", 400, Kind::NoFault, cloud::OrvaneExceptionRequest::kNoEnvelope,
       "null", "null", "HTTP status 400"},
      // A fault whose text holds bytes that are not UTF-8 is still that fault:
      // each such byte reads as U+FFFD.
      {"{\"orvaneFault\":{\"message\":\"bad \xFF\xFE\",\"appErrorCode\":1501,"
       "\"httpErrorCode\":400,\"details\":\"at \xC0\x80\"}}",
       400, Kind::Fault, "bad \uFFFD\uFFFD", "1501", "400", "at \uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    auto out = complete(c.body, one, c.status);
    // Guards the reads of out.error below, which is empty unless onException ran.
    ASSERT_EQ(out.exceptions, 1) << c.body;
    EXPECT_EQ(out.successes, 0);
    EXPECT_EQ(out.error->getKind(), c.kind) << c.body << ": " << toText(out.error->getKind());
    EXPECT_EQ(out.error->getMessage(), c.message) << c.body;
    EXPECT_EQ(out.error->getAppErrorCode(), c.appErrorCode) << c.body;
    EXPECT_EQ(out.error->getHttpErrorCode(), c.httpErrorCode) << c.body;
    EXPECT_EQ(out.error->getDetails(), c.details) << c.body;
  }
}

TEST_F(Answers, ASuccessWithDamagedTextIsStillASuccess) {
  // The empty header map names no resource, so the result is the decoded answer and the repaired
  // note can be read from it directly.
  auto out = complete("{\"orvane\":{\"response\":{\"success\":true,\"note\":\"\xFF\"}}}", {});
  ASSERT_EQ(out.successes, 1);
  const platform::Json* orvane = out.result->answer().find("orvane");
  ASSERT_NE(orvane, nullptr);
  EXPECT_EQ(orvane->find("response")->getString("note"), "\uFFFD");
}

TEST_F(Answers, TheStatusLineIsNotRead) {
  // A success envelope under an error status is a success, and a fault under
  // 200 is a fault.
  for (int status : {200, 201, 400, 404, 500, 503}) {
    SCOPED_TRACE(status);
    auto out = complete(kUser, one, status);
    EXPECT_EQ(out.successes, 1);
    EXPECT_EQ(out.exceptions, 0);
    out = complete(R"({"orvaneFault":{"message":"m","appErrorCode":1,"httpErrorCode":2}})", one,
                   status);
    ASSERT_EQ(out.exceptions, 1);
    EXPECT_EQ(out.error->getHttpErrorCode(), "2");
    // Stays null even under 500: the HTTP status goes into details for answers that are neither
    // success nor fault, not for a real fault.
    EXPECT_EQ(out.error->getDetails(), "null");
  }
}

TEST_F(Answers, NetworkFailure) {
  // The body is a good user record on purpose: the network flag outranks it, so the body must not
  // be reported as a success.
  auto out = complete(kUser, one, 0, /*network=*/true);
  ASSERT_EQ(out.exceptions, 1);
  EXPECT_EQ(out.error->getKind(), cloud::OrvaneExceptionKind::Network);
  EXPECT_EQ(out.error->getMessage(), "Please check your network connection");
  EXPECT_EQ(out.error->getAppErrorCode(), "null");
  EXPECT_EQ(out.error->getHttpErrorCode(), "null");
  EXPECT_EQ(out.error->getDetails(), "null");
}

TEST_F(Answers, NoResourceGivesTheDecodedAnswer) {
  auto out = complete(R"({"orvane":{"response":{"success":true}}})", ParamMap{});
  ASSERT_TRUE(out.result && out.result->isAnswer());
  EXPECT_EQ(cloud::OrvaneResponseBuilder::decoded::isResponseSuccess(out.result->answer()), true);
  // A resource name that no record type is known for falls back to the decoded answer, just like a
  // missing one.
  out = complete(kUser, ParamMap{{"resource", "nobody-registered-this"}});
  EXPECT_TRUE(out.result && out.result->isAnswer());
}

TEST_F(Answers, CustomCodeAnswers) {
  // The first two bodies differ in name alone, and that top-level member decides: with it a custom
  // code answer is a success, without it the answer is reported as NoFault.
  auto out = complete(R"({"name":"x","count":2})", {{"resource", "customCode"}}, 200, false, true);
  ASSERT_TRUE(out.result && out.result->isAnswer());
  EXPECT_EQ(out.result->answer().getNumber("count"), 2);
  EXPECT_EQ(out.result->answer().getString("name"), "x");
  out = complete(R"({"count":2})", {{"resource", "customCode"}}, 200, false, true);
  ASSERT_EQ(out.exceptions, 1);
  EXPECT_EQ(out.error->getKind(), cloud::OrvaneExceptionKind::NoFault);
  EXPECT_EQ(out.error->getMessage(), cloud::OrvaneExceptionRequest::kNoEnvelope);
  // A success envelope is no success for custom code.
  out = complete(kUser, {{"resource", "customCode"}}, 200, false, true);
  EXPECT_EQ(out.exceptions, 1);
}

TEST_F(Answers, EnvelopeReaders) {
  namespace R = cloud::OrvaneResponseBuilder;
  const std::string count = R"({"orvane":{"response":{"success":true,"totalRecords":7}}})";
  // These readers take the raw answer text, whereas the decoded namespace used above works on an
  // answer already parsed. A missing part, or text that is not JSON, gives an empty value and no
  // exception.
  EXPECT_EQ(R::getTotalRecords(count), 7);
  EXPECT_EQ(R::isResponseSuccess(count), true);
  EXPECT_FALSE(R::getServiceJSONObject("users", count));
  EXPECT_EQ(R::getServiceJSONObject("users", std::string_view(kUser))
                ->find("user")
                ->getString("userName"),
            "ann");
  EXPECT_FALSE(R::getResource("not json"));
  EXPECT_FALSE(R::getTotalRecords(std::string_view(kUser)));
}

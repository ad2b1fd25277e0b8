/*
 * Checks the JSON writers, the reader and the Json value they share by comparing exact text,
 * values and error kinds. Whole strings are compared, so a change in key order, number format or
 * escaping makes a test fail. The writers and the reader are also run against each other: indented
 * text must parse back to an equal value, and compact text must come back the same but for its key
 * order.
 */
#include <gtest/gtest.h>

#include "platform/core/json.h"

namespace platform {
namespace {

TEST(JsonWrite, ObjectsAreCompactWithKeysInByteOrder) {
  Json auth;
  auth["version"] = "Cpp_1.0";
  auth["user"] = "alice";
  auth["timeStamp"] = 1766246400000;
  auth["signature"] = "abc%2B";
  auth["recoverytime"] = 8;
  auth["keepalive"] = 6;
  auth["apiKey"] = "key";
  EXPECT_EQ(writeJson(auth),
            R"({"apiKey":"key","keepalive":6,"recoverytime":8,"signature":"abc%2B",)"
            R"("timeStamp":1766246400000,"user":"alice","version":"Cpp_1.0"})");

  Json room;
  room["maxUsers"] = 10;
  room["maxPreferred"] = true;
  // The compact writer gives an empty object the same text as an empty array, so the difference is
  // lost once written; the indented writer keeps it as {}.
  room["addOrUpdate"] = Json::object();
  room["id"] = "12";
  EXPECT_EQ(writeJson(room), R"({"addOrUpdate":[],"id":"12","maxPreferred":true,"maxUsers":10})");

  // Byte order, not alphabetical: upper case sorts before lower case, and bytes
  // above 127 after everything else.
  Json order;
  order["b"] = 1;
  order["B"] = 2;
  order["\xc3\xa9"] = 3;
  order["a"] = 4;
  // The first bytes are 0x42, 0x61, 0x62 and 0xc3, which gives B, a, b and then the two-byte
  // letter.
  EXPECT_EQ(writeJson(order), "{\"B\":2,\"a\":4,\"b\":1,\"\xc3\xa9\":3}");
}

TEST(JsonWrite, ValuesOfEveryKind) {
  struct Case {
    Json value;
    const char* text;
  };
  Json nested;
  // Indexing a null value turns it into an object, so this one line makes both levels.
  nested["z"]["y"] = Json::Array{1, nullptr, "x"};
  // Infinity has no JSON form and becomes null. The control character case passes a length of 3
  // because a plain C string would end at its zero byte.
  const Case cases[] = {
      {Json(), "null"},
      {Json(true), "true"},
      {Json(false), "false"},
      {Json(0.1), "0.1"},
      {Json(0.000012), "1.2e-05"},
      {Json(-2), "-2"},
      {Json(std::numeric_limits<double>::infinity()), "null"},
      {Json::array(), "[]"},
      {Json::object(), "[]"},
      {Json::Array{Json::object(), Json::array()}, "[[],[]]"},
      {nested, R"({"z":{"y":[1,null,"x"]}})"},
      {Json(R"(say "hi" \ bye)"), R"("say \"hi\" \\ bye")"},
      {Json("a\nb\rc\td\be\ff"), R"("a\nb\rc\td\be\ff")"},
      {Json(std::string("\x01\x1f\x00", 3)), R"("\u0001\u001f\u0000")"},
      {Json("/ \x7f \xc3\xa9 <"), "\"/ \x7f \xc3\xa9 <\""},  // copied unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(writeJson(c.value), c.text);
}

TEST(JsonWrite, IndentedForPeopleToReadAndEdit) {
  const Json value = Json::Object{{"a", Json::Array{1, "x\"y", Json::Object{}}},
                                  {"b", Json::Object{{"c", true}}},
                                  {"d", Json::Array{}},
                                  {"e", Json()}};
  const std::string text = writeIndentedJson(value);
  EXPECT_EQ(text,
            "{\n  \"a\": [\n    1,\n    \"x\\\"y\",\n    {}\n  ],\n  \"b\": {\n    \"c\": true\n  "
            "},\n  \"d\": [],\n  \"e\": null\n}");
  EXPECT_EQ(writeIndentedJson(Json::object()), "{}");
  EXPECT_EQ(writeIndentedJson(Json(2.5)), "2.5");
  auto back = parseJson(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), value);
}

TEST(JsonRead, ReadsEveryKind) {
  const auto parsed = parseJson(R"( {"a":[1,2.5,-3e2],"b":{"c":null},"d":"x\u00e9\n","e":true} )");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  const Json& v = *parsed;
  ASSERT_TRUE(v.isObject());
  EXPECT_EQ(v.find("a")->asArray().at(2).asNumber(), -300);
  EXPECT_TRUE(v.find("b")->find("c")->isNull());
  EXPECT_EQ(v.getString("d"), "x\xc3\xa9\n");
  EXPECT_EQ(v.getBool("e"), true);
  EXPECT_EQ(v.getNumber("d"), std::nullopt);  // wrong kind reads as absent
  EXPECT_EQ(v.getString("missing"), std::nullopt);
  EXPECT_EQ(Json(5).find("a"), nullptr);  // not an object
}

TEST(JsonRead, RoundTripsThroughTheWriter) {
  const std::string text = R"({"list":[{"k":"v"},[],1e-07,false],"name":"a\"b","n":12})";
  const auto parsed = parseJson(text);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(writeJson(*parsed), R"({"list":[{"k":"v"},[],1e-07,false],"n":12,"name":"a\"b"})");
}

TEST(JsonRead, RejectsBadInputWithAReason) {
  // Among these are a trailing comma, a leading zero, a second value after the first, a raw
  // newline in a string and a byte that is not UTF-8.
  const char* bad[] = {
      "",     "   ",      "{",    "[1,2",     "{\"a\":}",   "{'a':1}",
      "[1,]", "tru",      "01",   "1 2",      "{\"a\":1}x", "\"\\x\"",
      "NaN",  "\"a\nb\"", "[1]]", "\"\xff\"", "{\"a\" 1}",  "// c\n1",
  };
  for (const char* text : bad) {
    const auto parsed = parseJson(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().kind, ErrorKind::Invalid) << text << ": " << parsed.error().message;
  }
}

TEST(JsonRead, LimitsNestingInsteadOfOverflowingTheStack) {
  // The brackets are never closed either, so TooLarge shows that the depth limit is hit before the
  // missing end is noticed.
  const std::string deep(100000, '[');
  const auto parsed = parseJson(deep);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().kind, ErrorKind::TooLarge) << parsed.error().message;

  // The limit is inclusive: exactly kMaxJsonDepth levels still parse.
  std::string ok(kMaxJsonDepth, '[');
  ok += std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(parseJson(ok).ok());
}

TEST(JsonValue, BuildsAndComparesValues) {
  // A null value becomes an array at its first push_back.
  Json list;
  list.push_back(1);
  list.push_back("two");
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list, (Json::Array{1, "two"}));
  Json object;
  object["k"] = 1;
  object["k"] = 2;  // replaces
  EXPECT_EQ(object.size(), 1u);
  EXPECT_EQ(object.getNumber("k"), 2);
  EXPECT_NE(Json(1), Json("1"));
}

}  // namespace
}  // namespace platform

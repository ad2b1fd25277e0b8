// The query compiler's refusals carry the kind of their cause, so that the
// service can answer each as it should without reading the message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud_server/document_query.h"

namespace {

using cloud_server::documents::compileQueryText;
using platform::ErrorKind;

// Each case spoils one thing in an otherwise plausible query and names the kind expected. Kinds
// are compared exactly, while a message need only be non-empty.
TEST(DocumentQueryErrors, EachRefusalNamesItsKind) {
  std::string manyValues = "[";
  // The bound is inclusive, so the list holds 501 values, 0 to 500; the first gets no comma.
  for (int i = 0; i <= 500; ++i) manyValues += (i ? "," : "") + std::to_string(i);
  manyValues += "]";
  std::string deep = R"({"key":"a","operator":"$eq","value":1})";
  // Each round wraps the text in one more array, 30 in all, joined by $and on even rounds and $or
  // on odd ones.
  for (int i = 0; i < 30; ++i) {
    deep = "[" + deep + R"(,{"compoundOpt":")" + (i % 2 ? "$or" : "$and") +
           R"("},{"key":"b","operator":"$eq","value":2}])";
  }
  struct Case {
    const char* what;
    std::string text;
    ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{", ErrorKind::Invalid},
      {"a condition without a key", R"({"operator":"$eq","value":1})", ErrorKind::Invalid},
      {"a key that is not a member name", R"({"key":"a b","operator":"$eq","value":1})",
       ErrorKind::Invalid},
      {"an unknown operator", R"({"key":"a","operator":"$drop","value":1})",
       ErrorKind::Unsupported},
      {"an unknown compound operator",
       R"([{"key":"a","operator":"$eq","value":1},{"compoundOpt":"$xor"},)"
       R"({"key":"b","operator":"$eq","value":2}])",
       ErrorKind::Unsupported},
      {"too many values in a list",
       std::string(R"({"key":"a","operator":"$in","value":)") + manyValues + "}",
       ErrorKind::TooLarge},
      {"nested too deeply", deep, ErrorKind::TooLarge},
  };
  for (const Case& c : cases) {
    auto compiled = compileQueryText(c.text);
    // This must be fatal, since the next lines read error(), which only a refusal has.
    ASSERT_FALSE(compiled.ok()) << c.what;
    EXPECT_EQ(compiled.error().kind, c.kind) << c.what << ": " << compiled.error().message;
    EXPECT_FALSE(compiled.error().message.empty()) << c.what;
  }
  // A plain condition compiles, which shows that the refusals above do not come from the basic
  // shape.
  EXPECT_TRUE(compileQueryText(R"({"key":"a","operator":"$eq","value":1})").ok());
}

}  // namespace

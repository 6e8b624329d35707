/*
 * Checks that JSON with comments decodes to the same value as plain JSON, and that errors point to
 * the right place. Positions refer to the filtered text, that is, the input after its comments are
 * removed. DecodeDocument keeps that text beside the value so that a caller who finds a bad value
 * later can pass it to LocateOffset, which turns a JSON pointer into a byte offset, and then to
 * PositionError, which turns the offset into a line and column. Both calls need the same text, or
 * the offset means nothing.
 */
#include "zerran-core/infra/conf/json/document.h"

#include <gtest/gtest.h>

namespace zerran::infra::conf::json {
namespace {

TEST(DecodeJSONDocument, CommentedDocumentEqualsThePlainOne) {
  // The tag value contains "//" and "#", so a filter that ignored string boundaries would cut it
  // short.
  constexpr std::string_view kCommented = R"(# engine settings
{
  // where to listen
  "inbounds": [{"port": 1080, "listen": "127.0.0.1"}],
  /* outbounds:
     direct only */
  "outbounds": [{"protocol": "freedom", "tag": "http://x/#y // z"}] # trailing
})";
  auto got = DecodeJSONDocument(kCommented);
  ASSERT_TRUE(got) << got.error().Text();
  // Compares parsed values, so the blanks and newlines that comments leave behind don't matter.
  EXPECT_EQ(*got, Json::parse(R"({"inbounds": [{"port": 1080, "listen": "127.0.0.1"}],
                                  "outbounds": [{"protocol": "freedom", "tag": "http://x/#y // z"}]})"));
}

TEST(DecodeJSONDocument, ErrorPositions) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view want_prefix;  // the outer error; the parser's text follows after " > "
  };
  const Case cases[] = {
      // Six lines of comments of every kind, then a comma where a value belongs on line 7. The
      // comment before it is gone from the filtered line, so the column is 8, not 15.
      {"syntax error on line 7", "# one\n// two\n/* three\nfour */\n{\n  \"a\": 1,\n  \"b\": /* x */ ,\n}",
       "infra/conf: failed to read config file at line 7 char 8 > "},
      {"first byte", "}", "infra/conf: failed to read config file at line 1 char 0 > "},
      // A raw newline inside a string is the bad byte itself; it is still on the string's line.
      {"newline in a string", "{\"a\": \"x\ny\"}", "infra/conf: failed to read config file at line 1 char 8 > "},
      {"bad literal", "\n\n[tru ]", "infra/conf: failed to read config file at line 3 char 4 > "},
      {"input ends inside the value", "{\"a\": [1, 2", "infra/conf: failed to read config file > "},
      {"empty input", "", "infra/conf: failed to read config file > "},
      {"only comments", "// nothing\n/* here */", "infra/conf: failed to read config file > "},
      {"number too large", "{\"a\": 1e999}", "infra/conf: failed to read config file > "},
  };
  for (const auto& c : cases) {
    auto got = DecodeJSONDocument(c.text);
    ASSERT_FALSE(got) << c.name;
    const std::string text = got.error().Text();
    EXPECT_TRUE(text.starts_with(c.want_prefix)) << c.name << ": " << text;
    // An ASSERT, since the next check goes through this pointer.
    ASSERT_NE(got.error().Inner(), nullptr) << c.name;  // the parser's own words
    EXPECT_FALSE(got.error().Inner()->Text().empty()) << c.name;
  }
}

TEST(DecodeJSONDocument, NestingIsLimited) {
  // Exactly 10000 open arrays is the deepest nesting accepted.
  const std::string deepest = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_TRUE(DecodeJSONDocument(deepest));
  const std::string too_deep = "\n" + std::string(10001, '[') + std::string(10001, ']');
  auto got = DecodeJSONDocument(too_deep);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "infra/conf: failed to read config file at line 2 char 10000 > exceeded max depth");
}

TEST(DecodeJSONDocument, OnlyTheFirstValueIsRead) {
  // Decoding stops where the first value ends, and what follows isn't checked for syntax: "[1] ]
  // garbage {" is accepted and yields [1].
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"a": 1} {"a": 2})", R"({"a": 1})"},
      {"[1] ] garbage {", "[1]"},
      {"7 8", "7"},
      {"\"s\"}", "\"s\""},
  };
  for (const auto& [text, want] : cases) {
    auto got = DecodeJSONDocument(text);
    ASSERT_TRUE(got) << text << ": " << got.error().Text();
    EXPECT_EQ(*got, Json::parse(want)) << text;
  }
}

TEST(DecodeJSONDocument, KeyGivenTwiceKeepsTheLast) {
  auto got = DecodeJSONDocument(R"({"port": 1, "tag": "x", "port": 2})");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["port"], 2);
}

TEST(DecodeJSONDocument, KeysMatchExactlyFirstThenWithoutCase) {
  // "TAG" and "tag" would both match without regard to case. The exact one has to win even though
  // it is written second; "Port" is found for "port" only because no exact key exists.
  auto got = DecodeJSONDocument(R"({"Port": 1, "TAG": "a", "tag": "b"})");
  ASSERT_TRUE(got);
  const Json* port = Field(*got, "port");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(*port, 1);
  const Json* tag = Field(*got, "tag");
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(*tag, "b");
  EXPECT_EQ(Field(*got, "listen"), nullptr);
}

TEST(DecodeDocument, SourceFailureIsReported) {
  int calls = 0;
  // Hands out a single "{" and then fails. The result must report the source's own error, not a
  // syntax error about the unfinished object, and it carries no position.
  auto got = DecodeDocument([&calls](std::span<char> out) -> Result<std::size_t> {
    if (calls++ > 0) return unexpected(Error({}, "disk gone"));
    out[0] = '{';
    return 1;
  });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "infra/conf: failed to read config file > disk gone");
}

TEST(DecodeDocument, KeepsTheFilteredText) {
  auto got = DecodeDocument(FromString("{ /* c */ \"a\": 1 } // end"));
  ASSERT_TRUE(got);
  // Only the comments go. The blanks on both sides of the block comment stay, hence two spaces
  // after the brace, and so does the one before the line comment.
  EXPECT_EQ(got->filtered, "{  \"a\": 1 } ");
}

TEST(LocateOffset, FindsTheValue) {
  // Starts with a blank and ends with text after the value, so offsets must count from the start
  // of the text and the search must stop with the first value.
  constexpr std::string_view kText = R"( {"a": {"b": [10, {"c": "x"}, [true]]},
 "a\u0062": 5, "k/~": null, "d": 1, "d": [ 2 ], "": 3, "e": [] } trailing )";
  struct Case {
    const char* pointer;
    std::string_view starts_with;
  };
  const Case cases[] = {
      {"", "{\"a\""},
      {"/a", "{\"b\""},
      {"/a/b", "[10"},
      {"/a/b/0", "10"},
      {"/a/b/1/c", "\"x\""},
      {"/a/b/2/0", "true"},
      {"/ab", "5"},          // the key is written with an escape
      {"/k~1~0", "null"},    // "k/~" in pointer form
      {"/d", "[ 2 ]"},       // the last of two, as the parser keeps
      {"/d/0", "2 ]"},
      {"/", "3"},            // the empty key
      {"/e", "[]"},
  };
  for (const auto& c : cases) {
    auto at = LocateOffset(kText, Json::json_pointer(c.pointer));
    ASSERT_TRUE(at) << c.pointer << ": " << at.error().Text();
    EXPECT_TRUE(kText.substr(*at).starts_with(c.starts_with)) << c.pointer << " -> " << kText.substr(*at);
  }
  // Each of these fails for its own reason: an unknown key, an index past the end, an index with a
  // leading zero, "-" (the place after the last element), a step into a number, and an index into
  // an empty array. "/d/1" is looked up in the second "d", which has one element.
  for (const char* missing : {"/x", "/a/b/3", "/a/b/01", "/a/b/-", "/a/b/0/c", "/e/0", "/d/1"}) {
    auto at = LocateOffset(kText, Json::json_pointer(missing));
    ASSERT_FALSE(at) << missing;
    EXPECT_EQ(at.error().Text(), std::string("infra/conf: no value at ") + missing);
  }
}

TEST(LocateOffset, AfterAByteOrderMark) {
  constexpr std::string_view kText = "\xEF\xBB\xBF {\"a\": 1}";
  ASSERT_TRUE(DecodeJSONDocument(kText));
  auto at = LocateOffset(kText, Json::json_pointer("/a"));
  ASSERT_TRUE(at) << at.error().Text();
  // The offset includes the three bytes of the mark, so it can be used directly on the text that
  // was passed in.
  EXPECT_EQ(kText.substr(*at), "1}");
}

TEST(PositionError, CountsFilteredLinesAndBytes) {
  // A type error found after decoding: the caller locates the value and gets the same position
  // wording as a syntax error.
  auto doc = DecodeDocument(FromString("{\n  /* c */ \"inbounds\": [\n    {\"port\": true}\n  ]\n}"));
  ASSERT_TRUE(doc);
  auto at = LocateOffset(doc->filtered, Json::json_pointer("/inbounds/0/port"));
  ASSERT_TRUE(at);
  const Error err = PositionError(doc->filtered, *at, Error({}, "not a port"));
  EXPECT_EQ(err.Text(), "infra/conf: failed to read config file at line 3 char 13 > not a port");

  EXPECT_EQ(PositionError("ab", 2, Error({}, "x")).Text(), "infra/conf: failed to read config file > x");
  EXPECT_EQ(PositionError("a\nb", 2, Error({}, "x")).Text(), "infra/conf: failed to read config file at line 2 char 0 > x");
}

}  // namespace
}  // namespace zerran::infra::conf::json

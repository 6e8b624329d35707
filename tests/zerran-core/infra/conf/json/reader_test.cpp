#include "zerran-core/infra/conf/json/reader.h"

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

namespace zerran::infra::conf::json {
namespace {

using common::errors::Errc;

// A source handing out at most `step` bytes per call, so that the machine's state has to survive
// the source's chunk boundaries as well as the reads'.
Source Trickle(std::string_view text, std::size_t step) {
  // The lambda is mutable because it owns the view and shortens it on each call. Once the text is
  // used up n is 0, which tells the reader that the input has ended.
  return [text, step](std::span<char> out) mutable -> Result<std::size_t> {
    const std::size_t n = std::min({out.size(), text.size(), step});
    std::copy_n(text.data(), n, out.data());
    text.remove_prefix(n);
    return n;
  };
}

// Everything a reader yields with reads of n bytes; checks the per-read bounds on the way.
std::string ReadAllWith(Reader& reader, std::size_t n) {
  std::string out;
  std::vector<char> buf(n);
  // The cap turns a reader that never reports its end into a test failure instead of a hang.
  for (int reads = 0; reads < 100000; ++reads) {
    auto r = reader.Read(buf);
    if (!r) {
      // Running out of input arrives as an eof error; any other error fails the test, and the text
      // gathered so far is still returned.
      EXPECT_TRUE(common::errors::Is(r.error(), Errc::eof)) << r.error().Text();
      return out;
    }
    // A successful read must bring at least one byte, so a stretch of pure comment may not show up
    // as an empty read. It must also leave two bytes of the buffer unused: with n = 3 each read
    // brings exactly one. The subtraction is unsigned, so n must be at least 3.
    EXPECT_GE(*r, 1u);
    EXPECT_LE(*r, n - 2);
    out.append(buf.data(), *r);
  }
  ADD_FAILURE() << "reader did not end";
  return out;
}

TEST(Reader, StateMachineTable) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view want;
  };
  // Newlines inside a block comment are kept so that line numbers in later errors still fit the
  // source, but other bytes go, including "\r": the three-line comment leaves just "\n\n". A block
  // comment that is never closed ends with the input and is no error. An escaped backslash doesn't
  // protect the quote after it, so in the "a\\" case the string is closed and the // opens a
  // comment.
  const Case cases[] = {
      {"plain JSON", R"({"a": [1, 2.5, true, null]})", R"({"a": [1, 2.5, true, null]})"},
      {"hash comment", "{# note\n}", "{\n}"},
      {"slash comment", "{// note\n}", "{\n}"},
      {"block comment", "{/* note */}", "{}"},
      {"block comment keeps its newlines", "a/* one\ntwo\r\nthree */b", "a\n\nb"},
      {"comment at the end without newline", "1 # tail", "1 "},
      {"slash comment at the end", "1 //", "1 "},
      {"unclosed block comment", "1 /* open\n", "1 \n"},
      {"comment markers in a double-quoted string", R"({"u": "http://x/#frag", "c": "/* no */"})",
       R"({"u": "http://x/#frag", "c": "/* no */"})"},
      {"comment markers in a single-quoted string", "'a // b # c /* d */'", "'a // b # c /* d */'"},
      {"other quote inside a string", R"("it's // kept" 'say "hi" # kept')", R"("it's // kept" 'say "hi" # kept')"},
      {"escaped quote does not end a string", R"("a\"//b" // gone)", R"("a\"//b" )"},
      {"escaped quote in single quotes", R"('it\'s # kept' # gone)", R"('it\'s # kept' )"},
      {"escaped backslash ends before the quote", R"("a\\"//gone)", R"("a\\")"},
      {"backslash outside a string passes with its byte", R"(\/\/x \#y \")", R"(\/\/x \#y \")"},
      {"backslash outside then quote does not open a string", R"(\"//gone)", R"(\")"},
      {"lone slash", "a/b", "a/b"},
      // The quote after a slash goes out with it and opens no string.
      {"slash before quote", R"(/"//x")", R"(/")"},
      {"trailing slash is dropped", "a/", "a"},
      {"stars before the close", "a/** x **/b", "ab"},
      {"empty block comment", "a/**/b", "ab"},
      {"slash inside block comment", "a/* / */b", "ab"},
      {"star then newline stays in the comment", "a/* *\n*/b", "a\nb"},
      {"star then other stays in the comment", "a/* *x */b", "ab"},
      {"hash inside block comment", "a/* # */b", "ab"},
      {"block opener inside line comment", "a // /* \nb */ c", "a \nb */ c"},
      {"newline after escape", "a\\\nb", "a\\\nb"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StripComments(c.in), c.want) << c.name;
  }
}

// Packs comments, both quote styles, escapes and look-alike markers closely together, so that
// small reads split them at many different points.
constexpr std::string_view kMixed =
    "{ # settings\n"
    "  \"log\": {\"loglevel\": \"warning\"}, // level\n"
    "  /* inbounds\n   * listen here */\n"
    "  \"inbounds\": [{\"port\": 1080, \"tag\": \"http://a#b//c\"}],\n"
    "  'single': 'it\\'s // \"ok\"', \\/\n"
    "  \"esc\": \"\\\\\", /**/ \"star\": \"/***/\" /***/\n"
    "}\n";

TEST(Reader, SmallReadsAndTrickledSourcesGiveTheSameText) {
  const std::string whole = StripComments(kMixed);
  for (std::size_t n = 3; n <= 12; ++n) {
    for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, kMixed.size()}) {
      SCOPED_TRACE(testing::Message() << "read size " << n << ", source step " << step);
      Reader reader(Trickle(kMixed, step));
      EXPECT_EQ(ReadAllWith(reader, n), whole);
    }
  }
  // Line count survives filtering.
  EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), std::count(kMixed.begin(), kMixed.end(), '\n'));
}

TEST(Reader, EndOfInputIsRepeated) {
  Reader reader(FromString("ab"));
  std::array<char, 8> buf{};
  auto r = reader.Read(buf);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::string(buf.data(), *r), "ab");
  // Asks twice, to show that the end is a lasting state.
  for (int i = 0; i < 2; ++i) {
    r = reader.Read(buf);
    ASSERT_FALSE(r);
    EXPECT_TRUE(common::errors::Is(r.error(), Errc::eof));
  }
}

TEST(Reader, SourceFailureComesAfterTheBytesBeforeIt) {
  int calls = 0;
  // The counter is captured by reference because the reader holds the lambda and the test has to
  // see the calls made through it.
  Reader reader([&calls](std::span<char> out) -> Result<std::size_t> {
    if (calls++ == 0) {
      out[0] = '1';
      out[1] = '2';
      return 2;
    }
    return unexpected(Error({}, "disk gone"));
  });
  std::array<char, 16> buf{};
  auto r = reader.Read(buf);
  // The two bytes obtained before the failure arrive as a normal read; the error is held back
  // until the next one.
  ASSERT_TRUE(r);
  EXPECT_EQ(std::string(buf.data(), *r), "12");
  for (int i = 0; i < 2; ++i) {
    r = reader.Read(buf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "disk gone");
  }
  EXPECT_EQ(calls, 2);  // the failure is kept, not asked for again
}

TEST(Reader, StreamSource) {
  std::istringstream in("[1, # one\n 2]");
  Reader reader(FromStream(in));
  // A read size of 5 gives at most 3 bytes at a time, so the text comes back in several pieces.
  EXPECT_EQ(ReadAllWith(reader, 5), "[1, \n 2]");
}

TEST(ReaderDeathTest, BufferBelowThreeBytesIsAProgrammingError) {
  Reader reader(FromString("abc"));
  std::array<char, 2> buf{};
  // The call runs in a child process, which has to die with this text in its error output. The
  // cast discards the result that is never reached.
  EXPECT_DEATH((void)reader.Read(buf), "at least 3 bytes");
}

}  // namespace
}  // namespace zerran::infra::conf::json

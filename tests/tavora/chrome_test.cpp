/*
 * Drives a real headless browser to check message numbering, evaluation, bound functions and the
 * request time-out. The fixture's cases share one window and a record of what was written to it,
 * both held in static members; the time-out case starts its own browser because it needs other
 * options. Names bound by one case are still bound in the next, so cases use different names. The
 * numbering case looks only at the oldest messages, so what ran before it does not matter.
 */
#include "tavora/chrome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/browser/browser_env.h"
#include "tavora/ui.h"

namespace tavora {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Everything the session wrote, in order.
struct Written {
  // Guards messages. A case that reads entries in place must hold it throughout, since another Add
  // may move them.
  std::mutex lock;
  std::vector<Json> messages;

  void Add(std::string_view text) {
    std::scoped_lock hold(lock);
    messages.push_back(Json::parse(text));
  }
  std::size_t Count() {
    std::scoped_lock hold(lock);
    return messages.size();
  }
};

// One headless browser for the session's cases: starting one costs about a second.
class HeadlessSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Made before New, because the write callback uses it as soon as set-up sends its first
    // message.
    written_ = new Written;
    Options options{.on_write = [](std::string_view text) { written_->Add(text); }};
    auto made = New("", {}, 0, 0, testing::HeadlessSwitches(), options);
    ASSERT_TRUE(made) << made.error().message;
    // The static pointer owns the window from here until the suite is torn down. If New failed it
    // stays null, and SetUp then fails each case instead of letting it use a null window.
    window_ = made->release();
    ASSERT_TRUE(testing::WaitForDocument(*window_, "data:"));
  }
  static void TearDownTestSuite() {
    // The window goes first: its write callback uses written_, which must outlive it.
    delete window_;
    window_ = nullptr;
    delete written_;
  }
  void SetUp() override { ASSERT_NE(window_, nullptr); }

  static inline UI* window_ = nullptr;
  static inline Written* written_ = nullptr;
};

TEST_F(HeadlessSession, SetUpUsesIdsZeroAndOneAndSessionRequestsCountFromThree) {
  std::scoped_lock hold(written_->lock);
  const auto& m = written_->messages;
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(m[0]["id"], 0);
  EXPECT_EQ(m[0]["method"], "Target.setDiscoverTargets");
  EXPECT_EQ(m[1]["id"], 1);
  EXPECT_EQ(m[1]["method"], "Target.attachToTarget");
  EXPECT_EQ(m[2]["id"], 3);
  EXPECT_EQ(m[2]["method"], "Target.sendMessageToTarget");
  // The request to the page travels as JSON text inside the outer message, so it needs a second
  // parse. Both layers carry the same id, 3.
  Json inner = Json::parse(m[2]["params"]["message"].get<std::string>());
  EXPECT_EQ(inner["id"], 3);
  EXPECT_EQ(inner["method"], "Page.enable");
}

TEST_F(HeadlessSession, EvalGivesValuesAndTurnsThrownValuesIntoErrors) {
  struct Case {
    std::string script;
    std::optional<Json> value;  // else the error
    std::string error_start;
  };
  // Promises are awaited, so Promise.resolve(7) gives 7. A thrown or rejected string comes back as
  // JSON, quotes included, while other thrown values are described in words such as "Uncaught
  // Object".
  const Case cases[] = {
      {"1 + 2", Json(3), ""},
      {"'a' + 'b'", Json("ab"), ""},
      {"({a: [1, true, null]})", Json::parse(R"({"a": [1, true, null]})"), ""},
      {"undefined", Json(nullptr), ""},
      {"Promise.resolve(7)", Json(7), ""},
      {"throw 'boom'", std::nullopt, R"("boom")"},
      {"throw [1, 2]", std::nullopt, "Uncaught Array(2)"},
      {"throw {code: 5}", std::nullopt, "Uncaught Object"},
      {"Promise.reject('no')", std::nullopt, R"("no")"},
      {"throw new Error('broken')", std::nullopt, "Error: broken"},
      {"(", std::nullopt, "SyntaxError"},
      {"throw undefined", std::nullopt, "Uncaught undefined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Value v = window_->Eval(c.script);
    // An expected null is still a value: the optional holds Json(nullptr), so the "undefined" case
    // takes this branch and not the error one.
    if (c.value) {
      ASSERT_EQ(v.Err(), nullptr) << v.Err()->message;
      EXPECT_EQ(*v.Raw(), *c.value);
    } else {
      ASSERT_NE(v.Err(), nullptr) << v.Raw()->dump();
      EXPECT_THAT(v.Err()->message, StartsWith(c.error_start));
    }
  }
  // The browser's refusal of an unknown method comes back as an error of that one request; the
  // evaluations after it show that the session goes on.
  auto unknown = window_->Session().send("No.such");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "'No.such' wasn't found");
  EXPECT_EQ(window_->Eval("6 * 7").Int(), 42);
  EXPECT_EQ(window_->Eval("'x'").String(), "x");
  EXPECT_FALSE(window_->Eval("'x'").Int());
}

TEST_F(HeadlessSession, BoundFunctionsResolveRejectOrFailToMatchThePagesCall) {
  // The functions cover a value, no value, an error with text and an error with empty text. Bad
  // arguments must reject the page's promise too, or allSettled would never finish.
  ASSERT_TRUE(window_->Bind("twice", [](int n) { return 2 * n; }));
  ASSERT_TRUE(window_->Bind("nothing", [](std::string) {}));
  ASSERT_TRUE(window_->Bind("fails", []() -> Result<int> { return Fail("no luck"); }));
  ASSERT_TRUE(window_->Bind("failsQuietly", []() -> Result<void> { return Fail(""); }));
  // Every call settles; the page sees ["ok", value] or ["err", reason].
  Value v = window_->Eval(R"(
    Promise.allSettled([twice(21), nothing('x'), fails(), failsQuietly(), twice('x'), twice(1, 2)])
      .then(r => r.map(x => x.status == 'fulfilled' ? ['ok', x.value] : ['err', x.reason])))");
  ASSERT_EQ(v.Err(), nullptr) << v.Err()->message;
  const Json& r = *v.Raw();
  ASSERT_EQ(r.size(), 6u);
  // allSettled keeps the order of the calls, so r[0] is twice(21), which is 42, and r[5] is
  // twice(1, 2), with one argument too many.
  EXPECT_EQ(r[0], Json::parse(R"(["ok", 42])"));
  EXPECT_EQ(r[1], Json::parse(R"(["ok", null])"));
  EXPECT_EQ(r[2], Json::parse(R"(["err", "no luck"])"));
  // An empty message must still reject, so failure cannot be judged by whether there is text.
  EXPECT_EQ(r[3], Json::parse(R"(["err", ""])"));
  EXPECT_EQ(r[4][0], "err");
  EXPECT_THAT(r[4][1].get<std::string>(), HasSubstr("type must be number"));
  EXPECT_EQ(r[5], Json::parse(R"(["err", "function arguments mismatch"])"));
}

TEST_F(HeadlessSession, BindingTheSameNameAgainSendsNothingAndLaterCallsReachTheNewFunction) {
  ASSERT_TRUE(window_->Bind("who", [] { return std::string("first"); }));
  EXPECT_EQ(window_->Eval("who()").String(), "first");
  const std::size_t before = written_->Count();
  ASSERT_TRUE(window_->Bind("who", [] { return std::string("second"); }));
  // The name already exists in the page after the first Bind, so only the function behind it
  // changes and no message is needed.
  EXPECT_EQ(written_->Count(), before);
  EXPECT_EQ(window_->Eval("who()").String(), "second");
}

TEST_F(HeadlessSession, BoundFunctionsStayInTheNextDocument) {
  ASSERT_TRUE(window_->Bind("plusOne", [](int n) { return n + 1; }));
  ASSERT_TRUE(window_->Load("data:text/html,<title>next</title>"));
  // Navigation commits on its own time; ask until the new document answers.
  std::string title;
  // An evaluation may still reach the old document or fail during the change; value_or turns a
  // failure into "not yet". The 100 tries keep a navigation that never happens from looping for
  // ever.
  for (int i = 0; i < 100 && title != "next"; ++i) title = window_->Eval("document.title").String().value_or("");
  ASSERT_EQ(title, "next");
  EXPECT_EQ(window_->Eval("plusOne(1)").Int(), 2);
}

TEST(Session, ARequestWithoutReplyFailsAfterTheTimeOut) {
  auto made = New("", {}, 0, 0, testing::HeadlessSwitches(), {.request_timeout = std::chrono::seconds(1)});
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_TRUE(testing::WaitForDocument(**made, "data:"));
  // This promise never settles, so no reply comes and only the time-out can end the wait.
  Value never = (*made)->Eval("new Promise(() => {})");
  ASSERT_NE(never.Err(), nullptr);
  EXPECT_THAT(never.Err()->message, HasSubstr("no reply from the browser within 1000 ms"));
}

}  // namespace
}  // namespace tavora

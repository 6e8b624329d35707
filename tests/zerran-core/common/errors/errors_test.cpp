/*
 * Builds errors from two origins, one named and one empty, and checks what is worked out from
 * them: the text along the chain of inner errors, the severity, the deepest cause, the joining of
 * several errors and the logged line. The tests share only the two origins. The last one needs its
 * log capture alive while it writes.
 */
#include "zerran-core/common/errors/errors.h"

#include <gtest/gtest.h>

#include "support/capture_log.h"

namespace zerran::common::errors {
namespace {

inline constexpr Origin DispatcherError{"app/dispatcher"};
inline constexpr Origin RootError{""};

TEST(ErrorText, Table) {
  struct Case {
    const char* name;
    Error err;
    std::string want;
  };
  // AddPrefix changes the error in place, so it needs a named object, which the table below then
  // moves from.
  Error with_prefix = DispatcherError("M");
  with_prefix.AddPrefix("12");
  const Case cases[] = {
      {"bare message values", RootError("a", 1, ' ', true), "a1 true"},
      {"origin", DispatcherError("M"), "app/dispatcher: M"},
      {"inner", DispatcherError("M").Base(RootError("X")), "app/dispatcher: M > X"},
      {"prefix", std::move(with_prefix).Base(RootError("X")), "[12] app/dispatcher: M > X"},
      {"nested", RootError("a").Base(DispatcherError("b").Base(Sentinel(Errc::eof))), "a > app/dispatcher: b > EOF"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.Text(), c.want) << c.name;
}

TEST(ErrorSeverity, MoreSevereWins) {
  EXPECT_EQ(RootError("x").GetSeverity(), Severity::Info);
  EXPECT_EQ(RootError("x").Base(RootError("y").AtError()).GetSeverity(), Severity::Error);
  EXPECT_EQ(RootError("x").AtError().Base(RootError("y")).GetSeverity(), Severity::Error);
  // The outer Debug does not hide the inner Warning, so severity does not depend on which end of
  // the chain holds it.
  EXPECT_EQ(RootError("x").AtDebug().Base(RootError("y").AtWarning()).GetSeverity(), Severity::Warning);
}

TEST(ErrorCause, FollowsToTheDeepest) {
  Error e = RootError("a").Base(RootError("b").Base(Sentinel(Errc::eof)));
  EXPECT_EQ(Cause(e).Text(), "EOF");
  EXPECT_TRUE(Is(e, Errc::eof));
  EXPECT_FALSE(Is(e, Errc::closed_pipe));
  EXPECT_EQ(Cause(RootError("leaf")).Text(), "leaf");
}

TEST(ErrorCombine, Table) {
  // An empty list and a list of empty entries both give no error.
  EXPECT_FALSE(Combine({}));
  EXPECT_FALSE(Combine({std::nullopt, std::nullopt}));
  auto both = Combine({RootError("A"), std::nullopt, RootError("B")});
  ASSERT_TRUE(both);
  // Empty entries are skipped, and a separator follows each text, the last one included.
  EXPECT_EQ(both->Text(), "multierr: A | B | ");
}

TEST(ErrorLog, SessionIdBecomesPrefixAndSeverityIsKept) {
  testing::CaptureLog log;
  DispatcherError("M").Base(RootError("X")).AtWarning().WriteToLog(12);
  RootError("no session").WriteToLog(0);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[Warning] [12] app/dispatcher: M > X", "[Info] no session"}));
}

}  // namespace
}  // namespace zerran::common::errors

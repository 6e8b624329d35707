#include "tavora/ui.h"

#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/browser/browser_env.h"

namespace tavora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(Window, CloseEndsTheBrowserAndRemovesTheProfileItMade) {
  auto made = New("", {}, 0, 0, testing::HeadlessSwitches());
  ASSERT_TRUE(made) << made.error().message;
  UI& window = **made;
  const fs::path profile = window.TmpDir();
  ASSERT_FALSE(profile.empty());
  EXPECT_TRUE(fs::exists(profile / "Default" / "Preferences"));
  EXPECT_FALSE(window.Done().Fired());

  EXPECT_TRUE(window.Close());
  EXPECT_TRUE(window.Done().Fired());
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_TRUE(window.Close()) << "closing again does no harm";
  EXPECT_NE(window.Eval("1").Err(), nullptr);
}

TEST(Window, AProfileTheCallerGaveStays) {
  const fs::path given = testing::TestRoot() / "given-profile";
  auto made = New("", given, 0, 0, testing::HeadlessSwitches());
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE((*made)->TmpDir().empty());
  EXPECT_TRUE((*made)->Close());
  EXPECT_TRUE(fs::exists(given / "Default" / "Preferences"));
  fs::remove_all(given);
}

// The page closes itself while a request waits: the session ends, the waiting request gets an
// error instead of waiting for ever, and the browser is ended.
TEST(Window, ThePageClosingEndsTheSessionTheWaitingRequestAndTheBrowser) {
  auto made = New("", {}, 0, 0, testing::HeadlessSwitches());
  ASSERT_TRUE(made) << made.error().message;
  UI& window = **made;
  ASSERT_TRUE(testing::WaitForDocument(window, "data:"));
  ASSERT_TRUE(window.Bind("closePage", [&window] { (void)window.Session().send("Page.close"); }));

  // The evaluation is waiting (its promise never settles) when the page asks to be closed.
  Value waiting = window.Eval("new Promise(() => { closePage(); })");
  ASSERT_NE(waiting.Err(), nullptr);
  EXPECT_THAT(waiting.Err()->message, HasSubstr("the session with the browser has ended"));
  window.Done().Wait();
  EXPECT_NE(::kill(window.Session().process().Pid(), 0), 0);
  EXPECT_THAT(window.Eval("1").Err()->message, HasSubstr("has ended"));
  EXPECT_TRUE(window.Close());
}

}  // namespace
}  // namespace tavora

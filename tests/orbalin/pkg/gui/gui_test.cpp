/*
 * Drives the application window in a real browser on a virtual X display, with the desktop's
 * services replaced by recording fakes. Each test builds a Gui from those fakes, loads a small
 * data: page, then looks at the window itself or calls the functions the page was given. What
 * reached the desktop is read back from the fake.
 */
#include "orbalin/pkg/gui/gui.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/browser/browser_env.h"

namespace orbalin::pkg::gui {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

// A stand-in for the local sign-in page.
const std::string kPage = tavora::testing::HtmlDataUrl(
    "<title>登录</title><form><input name=username><input name=password type=password><button>登录</button></form>");

// The desktop as the window sees it; page functions call it from their own threads.
struct FakeDesktop {
  std::mutex lock;
  tavora::Result<ScreenSize> screen = ScreenSize{2560, 1440};
  // 1 is the answer that makes msgBox resolve to true; the tests use 2 for the other outcome.
  int box_answer = 1;
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, std::string>> boxes;  // text, caption
  std::vector<std::string> log;

  // The callbacks hold a pointer to this object, so it has to outlive the Gui they are given to.
  // In the tests it is a fixture member and the Gui a local, which is destroyed first.
  Desktop Facilities() {
    return Desktop{
        .open_url = [this](const std::string& url) -> tavora::Result<void> {
          std::scoped_lock hold(lock);
          opened.push_back(url);
          return {};
        },
        .message_box = [this](const std::string& text, const std::string& caption) {
          std::scoped_lock hold(lock);
          boxes.emplace_back(text, caption);
          return box_answer;
        },
        .screen_size = [this] { return screen; },
        .log = [this](std::string_view line) {
          std::scoped_lock hold(lock);
          log.emplace_back(line);
        },
    };
  }
};

// The window as a real one: on an X server with a 2560 x 1440 screen.
class AppWindow : public ::testing::Test {
 protected:
  // One display serves the whole suite; the tests differ only in their own Gui and FakeDesktop.
  static void SetUpTestSuite() { display_ = new tavora::testing::VirtualDisplay(2560, 1440); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  // A fatal failure here keeps the test body from running without a display.
  void SetUp() override { ASSERT_TRUE(display_->Running()) << "Xvfb did not start"; }

  static inline tavora::testing::VirtualDisplay* display_ = nullptr;
  FakeDesktop desktop_;
};

TEST_F(AppWindow, LoadPlacesTheWindowAndLoadingAgainReplacesItWithANewProfile) {
  Gui gui(desktop_.Facilities());
  auto loaded = gui.Load(kPage);
  ASSERT_TRUE(loaded) << loaded.error().message;
  auto first = gui.Window();
  ASSERT_NE(first, nullptr);
  auto bounds = first->Bounds();
  ASSERT_TRUE(bounds) << bounds.error().message;
  // Centred: (2560 - 1920) / 2 = 320 from the left and (1440 - 1280) / 2 = 80 from the top.
  EXPECT_EQ(*bounds, (tavora::Bounds{.Left = 320, .Top = 80, .Width = 1920, .Height = 1280, .WindowState = "normal"}));
  EXPECT_THAT(desktop_.log, Contains("width: 2560, height: 1440"));
  // Kept as a path of its own, because it is checked again after the window has been replaced.
  const fs::path first_profile = first->TmpDir();
  ASSERT_TRUE(fs::exists(first_profile));

  loaded = gui.Load(kPage);
  ASSERT_TRUE(loaded) << loaded.error().message;
  auto second = gui.Window();
  ASSERT_NE(second, first);
  // The first window is still held here, so its end can be observed: loading again must finish it
  // and remove its profile folder.
  EXPECT_TRUE(first->Done().Fired());
  EXPECT_FALSE(fs::exists(first_profile));
  EXPECT_NE(second->TmpDir(), first_profile);
  EXPECT_TRUE(fs::exists(second->TmpDir()));

  gui.Close();
  EXPECT_EQ(gui.Window(), nullptr);
  EXPECT_TRUE(second->Done().Fired());
  EXPECT_FALSE(fs::exists(second->TmpDir()));
}

TEST_F(AppWindow, AScreenOfUnknownSizeStillGetsTheWindowInTheCorner) {
  desktop_.screen = tavora::Fail("no display");
  Gui gui(desktop_.Facilities());
  auto loaded = gui.Load(kPage);
  ASSERT_TRUE(loaded) << loaded.error().message;
  // With no size to centre on, the window keeps its full 1920 x 1280 and goes to 0, 0; the failure
  // is only logged and Load still succeeds.
  EXPECT_EQ(gui.Window()->Bounds(),
            (tavora::Bounds{.Left = 0, .Top = 0, .Width = 1920, .Height = 1280, .WindowState = "normal"}));
  EXPECT_THAT(desktop_.log, Contains("获取屏幕尺寸时出错: no display"));
  EXPECT_THAT(desktop_.log, Contains("无法获取屏幕尺寸"));
}

TEST_F(AppWindow, PagesReachTheDesktopThroughOpenlinkAndMsgBox) {
  Gui gui(desktop_.Facilities());
  ASSERT_TRUE(gui.Load(kPage));
  auto window = gui.Window();
  // The calls below must run in the loaded page, so wait until its document is there.
  ASSERT_TRUE(tavora::testing::WaitForDocument(*window, "data:"));
  // Turns a promise into a pair, so that a rejection comes back as an ordinary value: ['ok', v] or
  // ['err', e].
  auto settled = [&](std::string_view call) {
    return window->Eval(std::string(call) + ".then(v => ['ok', v], e => ['err', e])");
  };

  EXPECT_EQ(*settled("msgBox('系统提示', '登录成功')").Raw(), tavora::Json::parse(R"(["ok", true])"));
  {
    std::scoped_lock hold(desktop_.lock);
    desktop_.box_answer = 2;  // any button but OK
  }
  EXPECT_EQ(*settled("msgBox('系统提示', '取消?')").Raw(), tavora::Json::parse(R"(["ok", false])"));
  EXPECT_EQ(*settled("msgBox('只有一个')").Raw(), tavora::Json::parse(R"(["err", "function arguments mismatch"])"));
  // msgBox takes the caption first, while the fake stores the text first, hence the swapped pairs.
  // The call with one argument was rejected before any box was shown.
  EXPECT_EQ(desktop_.boxes, (std::vector<std::pair<std::string, std::string>>{{"登录成功", "系统提示"}, {"取消?", "系统提示"}}));

  EXPECT_EQ(*settled("openlink('https://example.org/pay')").Raw(), tavora::Json::parse(R"(["ok", null])"));
  auto refused = settled("openlink('file:///etc/passwd')");
  EXPECT_EQ(refused.Raw()->at(0), "err");
  EXPECT_THAT(refused.Raw()->at(1).get<std::string>(), HasSubstr("only http and https"));
  // The file: address is absent, so it was refused before open_url was called.
  EXPECT_EQ(desktop_.opened, std::vector<std::string>{"https://example.org/pay"});
}

}  // namespace
}  // namespace orbalin::pkg::gui

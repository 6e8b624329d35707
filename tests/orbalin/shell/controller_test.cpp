// The tray controller through the scripted backend: the six items, the menu loop's
// table, the sign-in notice and the signed-out reset, with their exact texts and captions.
#include <gtest/gtest.h>

#include "tests/orbalin/shell/harness.h"

namespace orbalin::shell::testing {
namespace {

using platform::ItemState;
using platform::headless::Push;
using platform::headless::Shown;
using Item = TrayController::Item;

const store_json kAlice = store_json::parse(
    R"({"id":7,"token":"tok-secret","zerran":{"address":"203.0.113.5","id":"9f1c"},"pc_status":1,)"
    R"("pc_expireAt":"2027-01-31 23:59:59","username":"alice"})");

ItemState Plain(std::string title, std::string tooltip = "") { return {.title = title, .tooltip = tooltip}; }
ItemState Box(std::string title, std::string tooltip, bool checked, bool disabled) {
  return {.title = title, .tooltip = tooltip, .checkable = true, .checked = checked, .disabled = disabled};
}

class ControllerTest : public ShellTest {
 protected:
  void StartSettled() {
    WriteSettings(R"({"website":"https://www.example.net/","websiteTooltip":"www.example.net",
                      "supportLine":"Orbalin 400-123-4567"})");
    Start();
    ASSERT_TRUE(parts.WaitForCall("load http://localhost:8304"));
  }

  // Signs in through the hook, as the web server does, and waits for the notice to be handled.
  void SignIn(const store_json& record = kAlice) {
    auto hook = parts.WaitForHook();
    ASSERT_TRUE(hook);
    std::size_t before = Events().size();
    hook(record);  // returns once the menu loop took the notice
    ASSERT_TRUE(WaitEvents(before + 1));
  }

  void Click(Item item) {
    std::size_t before = Events().size();
    tray->Click(item);
    ASSERT_TRUE(WaitEvents(before + 1));
  }
};

TEST_F(ControllerTest, ReadyMakesTheSixItemsAndStartsTheThreeTasks) {
  StartSettled();
  EXPECT_EQ(tray->Shown(), (std::vector<ItemState>{
                               Plain("未登录", "未登录"),
                               Box("打开官网", "www.example.net", false, false),
                               Box("系统代理", "", false, true),
                               Plain("登录账号"),
                               Plain("检查更新: v1.0.2"),
                               Plain("退出", "退出"),
                           }));
  // The proxy item is disabled right after it is made, by one push.
  ASSERT_EQ(tray->Pushes().size(), 1u);
  EXPECT_EQ(tray->Pushes()[0].item, static_cast<std::size_t>(Item::kProxyStatusBar));
  EXPECT_EQ(tray->Tooltip(), "Orbalin 400-123-4567");
  EXPECT_EQ(tray->Icon(), (std::vector<std::uint8_t>{1, 2, 3}));
  // The clear at start came before the tray; the window task opened the web UI.
  EXPECT_EQ(parts.Calls(), (std::vector<std::string>{"unset_proxy", "load http://localhost:8304"}));
  EXPECT_NE(parts.WaitForHook(), nullptr);
  EXPECT_NE(parts.WaitForUnauthorized(), nullptr);
  EXPECT_TRUE(dialog->Boxes().empty());
}

TEST_F(ControllerTest, SignInNoticeShowsTheUserAndStartsTheProxy) {
  StartSettled();
  tray->ClearPushes();
  parts.Clear();
  SignIn();
  EXPECT_EQ(Events().back(), kUserLogin);
  // Stored, window closed by the hook, then the loop's updates, each by its own push, in order.
  auto stored = Store()->GetUserInfo();
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, kAlice);
  const std::string expiry = "过期时间: 2027-01-31 23:59:59";
  std::vector<ItemState> pushed;
  std::vector<std::size_t> which;
  for (const Push& p : tray->Pushes()) {
    which.push_back(p.item);
    pushed.push_back(p.state);
  }
  EXPECT_EQ(which, (std::vector<std::size_t>{0, 0, 3, 3, 2, 2}));
  EXPECT_EQ(pushed, (std::vector<ItemState>{
                        Plain("alice", "未登录"),
                        Plain("alice", expiry),
                        Plain("切换账号"),
                        Plain("切换账号", "登录到其他账号"),
                        Box("系统代理", "", false, false),
                        Box("系统代理", "", true, false),
                    }));
  EXPECT_EQ(parts.Calls(), (std::vector<std::string>{"close_window", "start_proxy alice"}));
  EXPECT_EQ(browser->Opened(), (std::vector<std::string>{"https://www.example.net/"}));
}

TEST_F(ControllerTest, NoticesThatChangeNothing) {
  StartSettled();
  tray->ClearPushes();
  parts.Clear();
  auto queues = controller->queues();
  // A sign-in notice with no record stored, then with one that cannot be read; a window-close
  // notice.
  ASSERT_TRUE(queues->user_login.Send(Unit{}));
  ASSERT_TRUE(WaitEvents(1));
  ASSERT_TRUE(Store()->PutRaw("userinfo", "\x01not json"));
  ASSERT_TRUE(queues->user_login.Send(Unit{}));
  ASSERT_TRUE(WaitEvents(2));
  ASSERT_TRUE(queues->ui_close.Send(Unit{}));
  ASSERT_TRUE(WaitEvents(3));
  EXPECT_EQ(Events(), (std::vector<int>{kUserLogin, kUserLogin, kUiClose}));
  EXPECT_TRUE(tray->Pushes().empty());
  EXPECT_TRUE(parts.Calls().empty());
  EXPECT_TRUE(browser->Opened().empty());
}

struct TableCase {
  const char* name;
  Item clicked;
  std::vector<Shown> boxes;
  std::vector<std::string> calls;
  std::vector<std::string> opened;
};

class MenuTableTest : public ControllerTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(MenuTableTest, ClickWhileSignedOut) {
  const TableCase& c = GetParam();
  StartSettled();
  tray->ClearPushes();
  parts.Clear();
  auto before = tray->Shown();
  Click(c.clicked);
  EXPECT_EQ(dialog->Boxes(), c.boxes);
  EXPECT_EQ(parts.Calls(), c.calls);
  EXPECT_EQ(browser->Opened(), c.opened);
  EXPECT_TRUE(tray->Pushes().empty());
  EXPECT_EQ(tray->Shown(), before);  // the website item's mark is not changed either
}

INSTANTIATE_TEST_SUITE_P(
    Sources, MenuTableTest,
    ::testing::Values(TableCase{"CheckUpdate", Item::kCheckUpdateBar, {{"已是最新版本", "系统提示"}}, {}, {}},
                      TableCase{"Website", Item::kWebsiteBar, {}, {}, {"https://www.example.net/"}},
                      TableCase{"LoginWhileSignedOutOnlyOpensTheWindow", Item::kLoginStateBar, {},
                                {"load http://localhost:8304"}, {}},
                      TableCase{"UserInfo", Item::kUserInfoBar, {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, DisabledProxyItemTakesNoClick) {
  StartSettled();
  parts.Clear();
  tray->Click(Item::kProxyStatusBar);
  tray->Click(Item::kUserInfoBar);  // a later event proves the first was never taken
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(Events(), (std::vector<int>{kUserInfoClicked}));
  EXPECT_TRUE(parts.Calls().empty());
}

TEST_F(ControllerTest, LoginItemWhileSignedInResetsThenOpensTheWindow) {
  StartSettled();
  SignIn();
  tray->ClearPushes();
  parts.Clear();
  Click(Item::kLoginStateBar);
  EXPECT_FALSE(Store()->GetUserInfo());
  EXPECT_EQ(Store()->GetUserInfo().error().text, "not found");
  EXPECT_EQ(parts.Calls(), (std::vector<std::string>{"stop_proxy", "load http://localhost:8304"}));
  std::vector<ItemState> pushed;
  for (const Push& p : tray->Pushes()) pushed.push_back(p.state);
  EXPECT_EQ(pushed, (std::vector<ItemState>{
                        Plain("未登录", "过期时间: 2027-01-31 23:59:59"),
                        Plain("未登录", "未登录"),
                        Box("系统代理", "", false, false),
                        Box("系统代理", "", false, true),
                    }));
  // The login item keeps what it had.
  EXPECT_EQ(tray->Shown()[Item::kLoginStateBar], Plain("切换账号", "登录到其他账号"));
  EXPECT_TRUE(dialog->Boxes().empty());
}

TEST_F(ControllerTest, ProxyItemTogglesByRunStatus) {
  StartSettled();
  SignIn();
  ASSERT_EQ(config::GetStatus(), config::kRunning);
  parts.Clear();
  Click(Item::kProxyStatusBar);  // running: stop
  EXPECT_FALSE(tray->Shown()[Item::kProxyStatusBar].checked);
  EXPECT_EQ(config::GetStatus(), config::kStopped);
  Click(Item::kProxyStatusBar);  // stopped: start
  EXPECT_TRUE(tray->Shown()[Item::kProxyStatusBar].checked);
  EXPECT_EQ(parts.Calls(), (std::vector<std::string>{"stop_proxy", "start_proxy alice"}));
}

TEST_F(ControllerTest, ProxyItemWithoutARecordDoesNothing) {
  StartSettled();
  SignIn();
  ASSERT_TRUE(Store()->Delete("userinfo"));
  parts.Clear();
  tray->ClearPushes();
  Click(Item::kProxyStatusBar);
  EXPECT_TRUE(parts.Calls().empty());
  EXPECT_TRUE(tray->Pushes().empty());
  EXPECT_TRUE(tray->Shown()[Item::kProxyStatusBar].checked);
}

TEST_F(ControllerTest, UnauthorizedNoticeResetsThenShowsTheText) {
  StartSettled();
  SignIn();
  tray->ClearPushes();
  parts.Clear();
  auto* unauthorized = parts.WaitForUnauthorized();
  ASSERT_NE(unauthorized, nullptr);
  std::size_t before = Events().size();
  ASSERT_TRUE(unauthorized->Send("账号已过期"));
  ASSERT_TRUE(WaitEvents(before + 1));
  EXPECT_EQ(Events().back(), kUnauthorized);
  EXPECT_EQ(Store()->GetUserInfo().error().text, "not found");
  EXPECT_EQ(parts.Calls(), (std::vector<std::string>{"stop_proxy"}));
  EXPECT_EQ(tray->Pushes().size(), 4u);
  EXPECT_EQ(tray->Shown()[Item::kUserInfoBar], Plain("未登录", "未登录"));
  EXPECT_EQ(tray->Shown()[Item::kProxyStatusBar], Box("系统代理", "", false, true));
  EXPECT_EQ(dialog->Boxes(), (std::vector<Shown>{{"账号已过期", "系统提示"}}));
}

TEST_F(ControllerTest, QuitStopsTheProxyClosesTheWindowAndEndsTheProgram) {
  StartSettled();
  SignIn();
  parts.Clear();
  tray->Click(Item::kQuitBar);
  runner.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(parts.Calls(), (std::vector<std::string>{"stop_proxy", "close_window"}));
  EXPECT_EQ(tray->QuitCalls(), 1);
  EXPECT_TRUE(tray->Exited());
  // The exit callback closed the stop queue the web server and the reporter were given.
  Channel<Unit>* stop = nullptr;
  {
    std::unique_lock lock(parts.mu);
    parts.cv.wait_for(lock, std::chrono::seconds(10), [&] { return parts.http_stop != nullptr; });
    stop = parts.http_stop;
  }
  ASSERT_NE(stop, nullptr);
  EXPECT_TRUE(stop->Closed());
  // After the exit the sign-in notice finds the queue closed: the hook does not hang.
  parts.WaitForHook()(kAlice);
}

TEST_F(ControllerTest, WindowThatCannotOpenAtStartQuitsTheTray) {
  parts.load_error = "no browser found";
  std::thread runner_thread([this] { status = Main(options, platform, parts.Make()); });
  ASSERT_TRUE(tray->WaitForQuit());
  runner_thread.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dialog->Boxes(), (std::vector<Shown>{{"打开失败:no browser found", "系统提示"}}));
}

TEST_F(ControllerTest, WindowThatCannotOpenFromTheLoginItemEndsTheLoop) {
  StartSettled();
  {
    std::lock_guard lock(parts.mu);
    parts.load_error = "exec: chromium: not found";
  }
  Click(Item::kLoginStateBar);
  runner.join();
  EXPECT_EQ(dialog->Boxes(), (std::vector<Shown>{{"打开失败:exec: chromium: not found", "系统提示"}}));
  EXPECT_EQ(tray->QuitCalls(), 1);
  EXPECT_EQ(Events(), (std::vector<int>{kLoginStateClicked}));
}

}  // namespace
}  // namespace orbalin::shell::testing

namespace orbalin::shell::testing {
namespace {

TEST_F(ControllerTest, RequestQuitGoesTheQuitItemsWay) {
  StartSettled();
  SignIn();
  parts.Clear();
  controller->RequestQuit();  // as the signal thread of main does
  runner.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(parts.Calls(), (std::vector<std::string>{"stop_proxy", "close_window"}));
  auto events = Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), kQuitClicked), 1);
  // The exit callback closed the queues: the loop saw one of them closed and ended.
  EXPECT_TRUE(events.back() == kUserLogin || events.back() == kUiClose) << events.back();
}

}  // namespace
}  // namespace orbalin::shell::testing

// The terminal menu for a machine without a display: items printed with their numbers, marks and
// states; a typed number clicks; a disabled item or a wrong number is refused; boxes are printed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "orbalin/platform/headless/scripted.h"
#include "orbalin/platform/headless/terminal.h"

namespace orbalin::platform::headless {
namespace {

TEST(TerminalTray, PrintsTheMenuAndTakesTypedChoices) {
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  std::FILE* out = std::tmpfile();
  TerminalTray tray(in[0], out);
  std::shared_ptr<MenuItem> info, proxy, quit;
  std::thread runner([&] {
    tray.Run(
        [&] {
          tray.SetTooltip("Orbalin 400-123-4567");
          info = tray.AddMenuItem("未登录", "未登录");
          proxy = tray.AddMenuItemCheckbox("系统代理", "", false);
          quit = tray.AddMenuItem("退出", "退出");
          proxy->Disable();
          proxy->Update();
          // Wait for the choice of "3", then quit.
          if (quit->Clicked().Receive()) tray.Quit();
        },
        nullptr);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::write(in[1], "2\n9\n3\n", 6), 6);
  runner.join();
  EXPECT_FALSE(proxy->Clicked().TryReceive().has_value());
  std::fflush(out);
  std::rewind(out);
  std::string printed;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) printed.append(buffer, n);
  EXPECT_NE(printed.find("== Orbalin 400-123-4567 =="), std::string::npos) << printed;
  EXPECT_NE(printed.find("  1. 未登录\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("  2. [ ] 系统代理 (不可用)\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("  3. 退出\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("\"系统代理\" 当前不可用"), std::string::npos) << printed;
  EXPECT_NE(printed.find("请输入 1 到 3 之间的数字"), std::string::npos) << printed;
  std::fclose(out);
  ::close(in[0]);
  ::close(in[1]);
}

TEST(PrintedDialog, PrintsCaptionAndText) {
  std::FILE* out = std::tmpfile();
  PrintedDialog dialog(out);
  EXPECT_EQ(dialog.Show("已是最新版本", "系统提示"), kButtonOK);
  std::rewind(out);
  char buffer[256] = {};
  std::fread(buffer, 1, sizeof buffer - 1, out);
  EXPECT_STREQ(buffer, "\n[系统提示] 已是最新版本\n");
  std::fclose(out);
}

TEST(ScriptedTray, ClicksOnDisabledItemsAreNotMade) {
  ScriptedTray tray;
  auto item = tray.AddMenuItemCheckbox("系统代理", "", false);
  item->Disable();
  tray.Click(0);  // the tray still shows it enabled: no push yet
  EXPECT_TRUE(item->Clicked().TryReceive().has_value());
  item->Update();
  tray.Click(0);
  EXPECT_FALSE(item->Clicked().TryReceive().has_value());
}

}  // namespace
}  // namespace orbalin::platform::headless

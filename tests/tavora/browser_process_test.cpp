/*
 * Checks how a browser is started: first the parser that looks for the debugging address in a line
 * of output, then New with small scripts standing in for the browser. TAVORACHROME names the
 * script for the length of a scope, so each case gets its own. Failed starts must give a telling
 * error and also leave no profile folder or process behind.
 */
#include "tavora/browser_process.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/browser/browser_env.h"
#include "tavora/locate.h"
#include "tavora/ui.h"

namespace tavora {
namespace {

using ::testing::HasSubstr;

// The address counts only when the line is complete, starts with the announcement and gives a ws
// address; a carriage return before the newline is not part of it.
TEST(DevToolsAddressIn, TakesTheAddressOnlyFromItsOwnLine) {
  struct Case {
    std::string line;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {"DevTools listening on ws://127.0.0.1:9222/devtools/browser/ab-cd\n", "ws://127.0.0.1:9222/devtools/browser/ab-cd"},
      {"DevTools listening on ws://127.0.0.1:1/x\r\n", "ws://127.0.0.1:1/x"},
      {"DevTools listening on ws://127.0.0.1:1/x", std::nullopt},  // not a whole line yet
      {"DevTools listening on http://127.0.0.1:1/x\n", std::nullopt},
      {"[123:WARNING] DevTools listening on ws://127.0.0.1:1/x\n", std::nullopt},
      {"Fontconfig error: cannot load default config file\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DevToolsAddressIn(c.line), c.address) << c.line;
}

// Browsers that misbehave on standard error, as small scripts named by TAVORACHROME.
TEST(StartingTheBrowser, OtherLinesFirstStillConnect) {
  // Looked up before TAVORACHROME names the script. Afterwards the lookup could find the script
  // itself, which would then start itself again and again.
  std::string real = LocateChrome();
  ASSERT_FALSE(real.empty());
  // exec puts the real browser in the shell's place under the same process id, and "$@" hands on
  // the switches unchanged.
  auto noisy = testing::WriteScript("noisy-browser", "echo '[0101/000000.000:WARNING:fake.cc(1)] starting up' >&2\n"
                                                     "echo 'Fontconfig error: cannot load default config file' >&2\n"
                                                     "exec '" + real + "' \"$@\"");
  testing::ScopedEnv browser("TAVORACHROME", noisy.string());
  auto window = New("", {}, 0, 0, testing::HeadlessSwitches());
  ASSERT_TRUE(window) << window.error().message;
  EXPECT_EQ((*window)->Eval("'connected'").String(), "connected");
  EXPECT_TRUE((*window)->Close());
}

TEST(StartingTheBrowser, FailuresGiveAnErrorAndLeaveNoWindowProcessOrProfile) {
  struct Case {
    std::string name;
    std::string script;
    std::string error;
  };
  // In turn: the process ends early and its last output is quoted, it stays silent past the 1
  // second limit, or it announces a port where the connection fails. The sleeps far outlast the
  // limit, so those processes are gone afterwards only if New ended them.
  const Case cases[] = {
      {"exits-early", "echo 'Missing X server or $DISPLAY' >&2\nexit 1",
       "the browser ended before it printed its debugging address (its last words: Missing X server or $DISPLAY)"},
      {"says-nothing", "exec sleep 60", "the browser printed no debugging address within 1000 ms"},
      {"wrong-address", "echo 'DevTools listening on ws://127.0.0.1:1/devtools/browser/x' >&2\nexec sleep 60",
       "failed to connect to the browser at ws://127.0.0.1:1/devtools/browser/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = testing::WriteScript(c.name, c.script);
    testing::ScopedEnv browser("TAVORACHROME", script.string());
    auto window = New("", {}, 0, 0, testing::HeadlessSwitches(), {.start_timeout = std::chrono::seconds(1)});
    ASSERT_FALSE(window);
    EXPECT_THAT(window.error().message, HasSubstr(c.error));
    EXPECT_TRUE(testing::FoldersNamed(testing::TestRoot(), "tavora").empty());
    // A child inherits the variable, and each case has its own script path, so the value picks out
    // the processes this case started.
    EXPECT_TRUE(testing::ProcessesWithEnvironment("TAVORACHROME=" + script.string()).empty());
  }
}

TEST(StartingTheBrowser, AFileThatCannotRunIsAnError) {
  auto not_a_program = testing::TestRoot() / "not-a-program";
  // The temporary stream closes at the end of the statement. A file made this way has no execute
  // permission, so starting it fails.
  std::ofstream(not_a_program) << "plain text";
  testing::ScopedEnv browser("TAVORACHROME", not_a_program.string());
  auto window = New("", {}, 0, 0, testing::HeadlessSwitches());
  ASSERT_FALSE(window);
  EXPECT_THAT(window.error().message, HasSubstr("failed to start the browser \"" + not_a_program.string() + "\""));
}

}  // namespace
}  // namespace tavora

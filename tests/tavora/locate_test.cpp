/*
 * Checks the search for a browser against made-up environments, passed in as lookup functions. The
 * fixture lays out two folders, the first with a file of a fitting name that cannot be run and the
 * second with a runnable script, so a right search passes the one and ends at the other. The
 * Windows candidates are compared as plain strings and need no such files.
 */
#include "tavora/locate.h"

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "support/browser/browser_env.h"

namespace tavora {
namespace {

namespace fs = std::filesystem;

// The map moves into the returned function, which therefore owns its values. std::less<> lets find
// take the string_view without making a string.
Environment Fixed(std::map<std::string, std::string, std::less<>> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

class LocateChromeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::TestRoot() / "locate";
    fs::create_directories(folder_ / "first");
    fs::create_directories(folder_ / "second");
    // Found by name, but not a program: passed over.
    std::ofstream(folder_ / "first" / "chromium") << "";
    // This replaces all permissions, so no execute bit is left.
    fs::permissions(folder_ / "first" / "chromium", fs::perms::owner_read);
    second_ = (folder_ / "second" / "google-chrome").string();
    std::ofstream(second_) << "#!/bin/sh\n";
    fs::permissions(second_, fs::perms::owner_all);
    // The double colon puts an empty entry between the two folders, which the search has to get
    // past.
    path_ = (folder_ / "first").string() + "::" + (folder_ / "second").string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  std::string second_;
  std::string path_;
};

TEST_F(LocateChromeTest, TakesTavoraChromeWhenItNamesAFile) {
  // The PATH leads nowhere, so the answer can come only from TAVORACHROME.
  EXPECT_EQ(LocateChromeIn(Fixed({{"TAVORACHROME", second_}, {"PATH", "/nowhere"}})), second_);
}

TEST_F(LocateChromeTest, SearchesThePathWhenTavoraChromeNamesNothing) {
  // A missing file, a folder and an empty string must all count as naming no browser.
  for (const std::string& setting : {(folder_ / "missing").string(), folder_.string(), std::string()}) {
    EXPECT_EQ(LocateChromeIn(Fixed({{"TAVORACHROME", setting}, {"PATH", path_}})), second_) << setting;
  }
}

TEST(WindowsCandidates, JoinEnvironmentValuesAsTheyStand) {
  auto candidates = WindowsCandidates(Fixed({{"LocalAppData", R"(C:\Users\u\AppData\Local)"},
                                             {"ProgramFiles", R"(C:\Program Files)"}}));
  // One variable has no value here, and its entries keep an empty prefix instead of being dropped.
  // The order counts too, as the whole lists are compared.
  const std::vector<std::string> expected = {
      R"(C:\Users\u\AppData\Local/Google/Chrome/Application/chrome.exe)",
      R"(C:\Program Files/Google/Chrome/Application/chrome.exe)",
      "/Google/Chrome/Application/chrome.exe",
      R"(C:\Users\u\AppData\Local/Chromium/Application/chrome.exe)",
      R"(C:\Program Files/Chromium/Application/chrome.exe)",
      "/Chromium/Application/chrome.exe",
      "/Microsoft/Edge/Application/msedge.exe",
      R"(C:\Program Files/Microsoft/Edge/Application/msedge.exe)",
  };
  EXPECT_EQ(candidates, expected);
}

}  // namespace
}  // namespace tavora

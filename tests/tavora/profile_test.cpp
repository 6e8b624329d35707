/*
 * Checks that profill writes the starting preferences without disturbing what is already there,
 * and that MakeProfileFolder gives a new private folder each time. The profill cases share one
 * path that the fixture names but does not create; each case sets up the state it needs, and
 * TearDown clears it for the next.
 */
#include "tavora/profile.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/browser/browser_env.h"

namespace tavora {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string.
std::string Contents(const fs::path& file) {
  std::ostringstream text;
  text << std::ifstream(file).rdbuf();
  return text.str();
}

class ProfileTest : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_ = testing::TestRoot() / "profile";
};

TEST_F(ProfileTest, ANewProfileGetsThePreferencesForItsUserOnly) {
  ASSERT_TRUE(profill(folder_));
  const fs::path preferences = folder_ / "Default" / "Preferences";
  // The comparison is exact, so key order and spacing count; the two literals join with nothing
  // between them.
  EXPECT_EQ(Contents(preferences),
            R"({"credentials_enable_autofill_passwords": false,"credentials_enable_autosignin": false,)"
            R"("credentials_enable_passwordreveal": false,"credentials_enable_service": false})");
  EXPECT_EQ(fs::status(folder_).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder_ / "Default").permissions(), fs::perms::owner_all);
  // The folders are 0700 and the file 0600, so other users can neither enter nor read.
  EXPECT_EQ(fs::status(preferences).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ProfileTest, ExistingPreferencesAreKept) {
  fs::create_directories(folder_ / "Default");
  std::ofstream(folder_ / "Default" / "Preferences") << "{}";
  ASSERT_TRUE(profill(folder_));
  EXPECT_EQ(Contents(folder_ / "Default" / "Preferences"), "{}");
}

TEST_F(ProfileTest, AFileInThePlaceOfTheFolderIsLeftAlone) {
  std::ofstream(folder_) << "not a folder";
  // The call reports success here, so the file must be checked to see that it was not replaced.
  ASSERT_TRUE(profill(folder_));
  EXPECT_EQ(Contents(folder_), "not a folder");
}

TEST_F(ProfileTest, AProfileWithoutPreferencesButWithItsDefaultFolderIsAnError) {
  // An existing "Default" without preferences is not a new profile; the error must mention that
  // folder.
  fs::create_directories(folder_ / "Default");
  auto filled = profill(folder_);
  ASSERT_FALSE(filled);
  EXPECT_NE(filled.error().message.find("Default"), std::string::npos);
}

TEST(MakeProfileFolder, MakesAPrivateFolderNamedTavoraInTheTemporaryFolder) {
  auto first = MakeProfileFolder();
  auto second = MakeProfileFolder();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->parent_path(), testing::TestRoot());
  EXPECT_TRUE(first->filename().string().starts_with("tavora"));
  EXPECT_EQ(fs::status(*first).permissions(), fs::perms::owner_all);
  // remove deletes only an empty folder and throws otherwise, so this also relies on
  // MakeProfileFolder putting nothing inside.
  fs::remove(*first);
  fs::remove(*second);
}

}  // namespace
}  // namespace tavora

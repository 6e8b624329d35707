// The store on a real LevelDB, with the credential records sealed by the Linux data
// protection under a 0600 key file (the keyring case runs in tests/orbalin/platform/linux).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "orbalin/pkg/store/store.h"
#include "orbalin/platform/linux/data_protection.h"

namespace orbalin::pkg::store {
namespace {

using platform::linux_backend::KeySource;
using platform::linux_backend::SealedProtection;

// The macro builds the JSON conversions from the member names, so the record's keys are username,
// password and remember. Reading an object that lacks one of them throws in the JSON library.
struct LoginRequest {
  std::string username;
  std::string password;
  bool remember = false;
  NLOHMANN_DEFINE_TYPE_INTRUSIVE(LoginRequest, username, password, remember)
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs and tests apart. The folder is still emptied
    // first, since a process id can come round again after a run that never reached TearDown.
    dir = std::filesystem::temp_directory_path() / ("orbalin-store-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The key file lies beside the db folder, not in it, so the scan of the database's files in
    // CredentialsRestSealed does not meet it.
    protection = std::make_shared<SealedProtection>((dir / "store.key").string(), /*use_keyring=*/false);
    auto opened = Store::Open((dir / "db").string(), protection);
    ASSERT_TRUE(opened) << opened.error().text;
    store = *opened;
  }
  void TearDown() override {
    // The database is let go before its folder is removed.
    store.reset();
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path dir;
  std::shared_ptr<SealedProtection> protection;
  std::shared_ptr<Store> store;
};

// Absence shows in two ways: GetUserInfo turns it into an error with a fixed text, while Get
// succeeds with false inside and leaves the caller's value as it was.
TEST_F(StoreTest, EmptyStore) {
  auto user = store->GetUserInfo();
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().text, "not found");
  LoginRequest form;
  auto found = store->Get(kLoginRequest, form);
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
  EXPECT_EQ(form.username, "");
}

TEST_F(StoreTest, CredentialsRestSealed) {
  // The fields are deliberately not in alphabetical order, so the later comparison of dumps fails
  // if a JSON type that sorts its keys gets in between.
  const Json user = Json::parse(R"({"id":7,"token":"tok-6f1d2c9e","zerran":{"address":"203.0.113.5","id":"9f1c"},)"
                                R"("pc_status":1,"pc_expireAt":"2027-01-31","username":"alice"})");
  ASSERT_TRUE(store->Set(kUserInfo, user));
  ASSERT_TRUE(store->Set(kLoginRequest, LoginRequest{"alice", "pa55-w0rd-secret", true}));
  ASSERT_TRUE(store->Set(kProxy, true));

  std::string raw_user = store->Raw(kUserInfo).value();
  std::string raw_form = store->Raw(kLoginRequest).value();
  // A record stored as plain JSON would begin with the object's brace.
  EXPECT_NE(raw_user[0], '{');
  EXPECT_EQ(raw_user.find("tok-6f1d2c9e"), std::string::npos);
  EXPECT_EQ(raw_user.find("alice"), std::string::npos);
  EXPECT_EQ(raw_form.find("pa55-w0rd-secret"), std::string::npos);
  // The proxy flag is no credential and is stored as bare JSON text.
  EXPECT_EQ(store->Raw(kProxy).value(), "true");
  // Nor is anything in the database's files.
  for (const auto& file : std::filesystem::directory_iterator(dir / "db")) {
    std::ifstream in(file.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find("pa55-w0rd-secret"), std::string::npos) << file.path();
    EXPECT_EQ(bytes.find("tok-6f1d2c9e"), std::string::npos) << file.path();
  }

  EXPECT_EQ(store->GetUserInfo().value(), user);
  EXPECT_EQ(store->GetUserInfo().value().dump(), user.dump());  // field order kept
  LoginRequest form;
  ASSERT_TRUE(store->Get(kLoginRequest, form).value());
  EXPECT_EQ(form.password, "pa55-w0rd-secret");
  EXPECT_TRUE(form.remember);

  // No keyring asked: the key is in a file only the user may read.
  EXPECT_EQ(protection->Source(), KeySource::kFile);
  struct stat st{};
  ASSERT_EQ(::stat((dir / "store.key").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, SurvivesAReopenWithTheSameKey) {
  ASSERT_TRUE(store->Set(kUserInfo, Json{{"username", "bob"}}));
  // LevelDB refuses a second open while this process holds the first, so the store has to go
  // before the reopen. The new protection object shares nothing with the old one but the key file,
  // so the key must come from disk.
  store.reset();
  auto again = Store::Open((dir / "db").string(),
                           std::make_shared<SealedProtection>((dir / "store.key").string(), false));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->GetUserInfo().value()["username"], "bob");
}

TEST_F(StoreTest, PlainJSONIsStillRead) {
  // PutRaw writes the bytes as given, without sealing, which is how an unsealed record gets under
  // a credential key.
  ASSERT_TRUE(store->PutRaw(kUserInfo, R"({"username":"carol","token":"t"})"));
  EXPECT_EQ(store->GetUserInfo().value()["username"], "carol");
}

TEST_F(StoreTest, DamagedRecordsAreErrors) {
  ASSERT_TRUE(store->PutRaw(kUserInfo, "\x01garbage that is no sealed value"));
  auto user = store->GetUserInfo();
  ASSERT_FALSE(user);
  // A damaged record must not look like a missing one.
  EXPECT_NE(user.error().text, "not found");
  // This key holds plain JSON, so the cut-off word tests the parser where the garbage above tested
  // the unsealing.
  ASSERT_TRUE(store->PutRaw(kProxy, "tru"));
  bool flag = false;
  // False here is the failed Result itself, not the "no such record" that a successful Get carries
  // inside.
  EXPECT_FALSE(store->Get(kProxy, flag));
}

TEST_F(StoreTest, DeleteAndProxyFlag) {
  ASSERT_TRUE(store->Set(kUserInfo, Json{{"username", "dan"}}));
  ASSERT_TRUE(store->Delete(kUserInfo));
  EXPECT_EQ(store->GetUserInfo().error().text, "not found");
  ASSERT_TRUE(store->Set(kProxy, false));
  // Starting from the opposite of the stored value proves that Get wrote to it.
  bool flag = true;
  ASSERT_TRUE(store->Get(kProxy, flag).value());
  EXPECT_FALSE(flag);
}

TEST_F(StoreTest, SecondOpenIsRefusedWithLevelDBsText) {
  // The fixture's store still holds the database's lock, and LevelDB's own message has to come
  // through unchanged.
  auto second = Store::Open((dir / "db").string(), protection);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "IO error: lock " + (dir / "db").string() + "/LOCK: already held by process");
}

}  // namespace
}  // namespace orbalin::pkg::store

/*
 * Runs a real web server for the tests, with the sign-in service behind it replaced by a table.
 * The constructor opens the store, wires the callbacks, binds a port and only then starts the
 * serving thread; the destructor stops the server and joins that thread. Callbacks run while
 * requests are served, so calls, user names and log lines are recorded under one mutex, and the
 * accessors return copies taken under it.
 */
#include "tests/orbalin/pkg/server/ui_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

namespace orbalin::pkg::server::testing {
namespace {

// password -> the service's answer: an error text, or a reply the account check judges.
struct ServiceAnswer {
  // When set, the call itself fails with this text and `refusal` is not looked at. With neither
  // text, the account is accepted.
  std::optional<std::string> error;
  std::string refusal;
};
// A password that is not listed, an empty one included, is answered with "unknown user".
const std::map<std::string, ServiceAnswer, std::less<>> kServiceScript = {
    {kGoodPassword, {}},
    {"wrong", {.error = "账号或密码错误"}},
    {"bad-date", {.refusal = "无法解析过期日期"}},
    {"expired", {.refusal = "账号到期，请联系服务商"}},
    {"pending", {.refusal = "注册成功，等待审核"}},
    {"<b>markup</b>", {.error = "<script>alert(1)</script>"}},
};

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so the template must be a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "orbalin-webui-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

WebUi::WebUi(ServerSettings settings) {
  leveldb::Options options;
  options.create_if_missing = true;
  leveldb::DB* db = nullptr;
  auto status = leveldb::DB::Open(options, dir_.path() + "/db", &db);
  if (!status.ok()) throw std::runtime_error(status.ToString());
  db_.reset(db);

  Services services;
  services.store.get = [this](std::string_view key) -> std::optional<std::string> {
    std::string value;
    if (!db_->Get(leveldb::ReadOptions(), leveldb::Slice(key.data(), key.size()), &value).ok()) return std::nullopt;
    return value;
  };
  services.store.put = [this](std::string_view key, std::string_view json) -> Result<void> {
    auto s = db_->Put(leveldb::WriteOptions(), leveldb::Slice(key.data(), key.size()), leveldb::Slice(json.data(), json.size()));
    if (!s.ok()) return unexpected(s.ToString());
    return {};
  };
  services.machine_id = [this] {
    // Reading and clearing the flag is one atomic step, so exactly one call fails.
    if (fail_next_.exchange(false)) throw std::runtime_error("registry unreadable");
    return std::string("machine-0001");
  };
  services.log = [this](std::string_view line) {
    std::lock_guard lock(lock_);
    log_.emplace_back(line);
    logged_.notify_all();
  };
  services.sign_in = MakeSignIn<FakeReply>(
      [this](const Credentials& c) -> Result<FakeReply> {
        {
          std::lock_guard lock(lock_);
          // Recorded before the table is consulted, so refused sign-ins count as calls too.
          calls_.push_back(c);
        }
        auto it = kServiceScript.find(c.password);
        if (it == kServiceScript.end()) return unexpected("unknown user");
        if (it->second.error) return unexpected(*it->second.error);
        return FakeReply{c.username, it->second.refusal};
      },
      [](const FakeReply& r) { return std::pair{!r.refusal.empty(), r.refusal}; },
      [this](const FakeReply& r) {
        std::lock_guard lock(lock_);
        signed_in_.push_back(r.username);
      });

  // Replaces any port the caller set; Listen() returns the one actually bound.
  settings.port = 0;
  if (settings.title.empty()) settings.title = "Orbalin 客服 400-000-0000";
  if (settings.footer.empty()) settings.footer = "© Orbalin Networks. All rights reserved.";
  server_ = std::make_unique<WebServer>(std::move(settings), std::move(services));
  auto port = server_->Listen();
  if (!port) throw std::runtime_error(port.error());
  port_ = *port;
  // Started last: an exception from an earlier step then leaves no running thread behind.
  thread_ = std::thread([this] { server_->Serve(); });
}

WebUi::~WebUi() {
  server_->Stop();
  thread_.join();
}

httplib::Client WebUi::Client() const {
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(5);
  client.set_read_timeout(20);
  return client;
}

void WebUi::Put(const std::string& key, const std::string& json) {
  // A failed ASSERT only leaves this helper; the calling test is marked as failed but continues.
  ASSERT_TRUE(db_->Put(leveldb::WriteOptions(), key, json).ok());
}

std::optional<std::string> WebUi::Get(const std::string& key) {
  std::string value;
  if (!db_->Get(leveldb::ReadOptions(), key, &value).ok()) return std::nullopt;
  return value;
}

int WebUi::WaitForLogLines(const std::string& prefix, int count) {
  auto matching = [&] {
    return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  };
  // The predicate reads `log_`, so it needs this lock. After a timeout the current count is
  // returned, and the caller's comparison shows the shortfall.
  std::unique_lock lock(lock_);
  logged_.wait_for(lock, std::chrono::seconds(30), [&] { return matching() >= count; });
  return matching();
}

std::vector<Credentials> WebUi::service_calls() {
  std::lock_guard lock(lock_);
  return calls_;
}

std::vector<std::string> WebUi::signed_in() {
  std::lock_guard lock(lock_);
  return signed_in_;
}

std::vector<std::string> WebUi::log() {
  std::lock_guard lock(lock_);
  return log_;
}

}  // namespace orbalin::pkg::server::testing

#pragma once
// Runs the whole entry (orbalin::shell::Main) on the scripted headless backend, with fakes for the
// Parts that land elsewhere, in a thread of its own; tests click, send notices and read what the
// tray shows and which boxes were shown.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orbalin/config/config.h"
#include "orbalin/platform/headless/scripted.h"
#include "orbalin/shell/entry.h"

namespace orbalin::shell::testing {

using platform::headless::RecordingDialog;
using platform::headless::ScriptedTray;

// Records what the controller asked of the other Parts, in order. Held by a shared pointer that
// the fakes keep: the program's three tasks are detached threads that may still be in a fake
// when a test ends.
class FakeParts : public std::enable_shared_from_this<FakeParts> {
 public:
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  void Add(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
    cv.notify_all();
  }
  // Waits until `call` has been made `times` times.
  bool WaitForCall(const std::string& call, std::size_t times = 1) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10),
                       [&] { return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call)) >= times; });
  }
  void Clear() {
    std::lock_guard lock(mu);
    calls.clear();
  }

  Services Make() {
    Services s;
    auto self = shared_from_this();
    s.install_on_login = [this, self](SignInHook hook) {
      std::lock_guard lock(mu);
      on_login = std::move(hook);
      cv.notify_all();
    };
    s.start_http_server = [this, self](Channel<Unit>& stop) {
      std::lock_guard lock(mu);
      http_stop = &stop;
      cv.notify_all();
    };
    s.start_stat = [this, self](Channel<Unit>&, Channel<std::string>& unauthorized) {
      std::lock_guard lock(mu);
      unauthorized_queue = &unauthorized;
      cv.notify_all();
    };
    s.load_window = [this, self](const std::string& address) -> Result<> {
      // The call and its outcome under one lock: a test that saw the call may change the outcome
      // of the next one.
      std::lock_guard lock(mu);
      calls.push_back("load " + address);
      cv.notify_all();
      if (!load_error.empty()) return platform::Fail(load_error);
      return {};
    };
    s.close_window = [this, self] { Add("close_window"); };
    s.start_proxy = [this, self](const store_json& user) {
      Add("start_proxy " + user.value("username", std::string()));
      config::SetStatus(config::kRunning);
      return true;
    };
    s.stop_proxy = [this, self] {
      Add("stop_proxy");
      config::SetStatus(config::kStopped);
      return true;
    };
    s.unset_proxy = [this, self]() -> Result<> {
      Add("unset_proxy");
      return {};
    };
    return s;
  }

  SignInHook WaitForHook() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return on_login != nullptr; });
    return on_login;
  }
  Channel<std::string>* WaitForUnauthorized() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return unauthorized_queue != nullptr; });
    return unauthorized_queue;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
  std::string load_error;
  SignInHook on_login;
  Channel<Unit>* http_stop = nullptr;
  Channel<std::string>* unauthorized_queue = nullptr;
};

class FakeBrowser final : public platform::Browser {
 public:
  Result<> OpenURL(const std::string& url) override {
    std::lock_guard lock(mu_);
    opened_.push_back(url);
    return {};
  }
  std::vector<std::string> Opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> opened_;
};

// Stores in the clear (the sealing has tests of its own).
class PlainProtection final : public platform::DataProtection {
 public:
  Result<std::string> Protect(std::string_view plain) override { return "\x01" + std::string(plain); }
  Result<std::string> Unprotect(std::string_view sealed) override { return std::string(sealed.substr(1)); }
};

// A loopback port nothing listens on (as far as one can tell).
inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A listener on an ephemeral loopback port, closed with the object.
struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  int fd;
  int port;
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::SetStatus(config::kStopped);
    dir = std::filesystem::temp_directory_path() /
          ("orbalin-shell-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    options.config_dir = dir.string();
    options.settings_path = (dir / "settings.json").string();
    options.icon = {1, 2, 3};
    options.proxy_port = FreePort();
    options.web_port = FreePort();
    options.handled = [this](int source) {
      std::lock_guard lock(events_mu);
      events.push_back(source);
      events_cv.notify_all();
    };
    options.started = [this](std::shared_ptr<TrayController> c) { controller = std::move(c); };
    platform.tray = tray;
    platform.dialog = dialog;
    platform.browser = browser;
    platform.protection = std::make_shared<PlainProtection>();
  }

  void TearDown() override {
    if (runner.joinable()) {
      tray->Quit();
      runner.join();
    }
    std::filesystem::remove_all(dir);
  }

  void WriteSettings(const std::string& text) {
    FILE* f = std::fopen(options.settings_path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }

  // Runs the entry in a thread and waits until the ready callback has made the six items and
  // disabled the proxy item (the last thing it does before the menu loop).
  void Start() {
    runner = std::thread([this] { status = Main(options, platform, parts.Make()); });
    ASSERT_TRUE(tray->WaitForItems(6));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tray->Pushes().empty() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(tray->Pushes().empty());
  }

  int RunToEnd() {
    return Main(options, platform, parts.Make());
  }

  // Waits until `count` events have been handled.
  bool WaitEvents(std::size_t count) {
    std::unique_lock lock(events_mu);
    return events_cv.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= count; });
  }
  std::vector<int> Events() {
    std::lock_guard lock(events_mu);
    return events;
  }

  std::shared_ptr<pkg::store::Store> Store() { return pkg::store::DB(); }

  static inline int counter = 0;
  std::filesystem::path dir;
  EntryOptions options;
  platform::Platform platform;
  std::shared_ptr<ScriptedTray> tray = std::make_shared<ScriptedTray>();
  std::shared_ptr<RecordingDialog> dialog = std::make_shared<RecordingDialog>();
  std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
  std::shared_ptr<FakeParts> parts_holder = std::make_shared<FakeParts>();
  FakeParts& parts = *parts_holder;
  std::shared_ptr<TrayController> controller;
  std::thread runner;
  int status = -1;
  std::mutex events_mu;
  std::condition_variable events_cv;
  std::vector<int> events;
};

}  // namespace orbalin::shell::testing

#pragma once
// A web UI on a free loopback port, backed by a real LevelDB store in a temporary folder and a
// scripted service: the password chooses the service's answer (see kServiceScript in the .cpp).
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <leveldb/db.h>

#include "orbalin/pkg/server/web_server.h"

namespace orbalin::pkg::server::testing {

// A folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// What the scripted service hands the tray controller.
struct FakeReply {
  std::string username;
  std::string refusal;  // the account check's message; empty for an accepted account
};

class WebUi {
 public:
  explicit WebUi(ServerSettings settings = {});
  ~WebUi();

  int port() const { return port_; }
  // A client that names the UI as the app window does ("127.0.0.1:<port>").
  httplib::Client Client() const;

  // The store behind the UI.
  void Put(const std::string& key, const std::string& json);
  std::optional<std::string> Get(const std::string& key);

  // What reached the service and the tray controller so far.
  std::vector<Credentials> service_calls();
  std::vector<std::string> signed_in();  // user names handed to OnLogin
  std::vector<std::string> log();
  // How many log lines start with `prefix`, once there are `count` of them or after a bounded
  // wait: the request log is written after the reply has gone out.
  int WaitForLogLines(const std::string& prefix, int count);

  // The next machine_id call throws, as an unexpected failure inside a handler would.
  void FailNextRequest() { fail_next_ = true; }

 private:
  TempDir dir_;
  std::unique_ptr<leveldb::DB> db_;
  std::mutex lock_;
  std::vector<Credentials> calls_;
  std::vector<std::string> signed_in_;
  std::vector<std::string> log_;
  std::condition_variable logged_;
  std::atomic<bool> fail_next_{false};
  std::unique_ptr<WebServer> server_;
  int port_ = 0;
  std::thread thread_;
};

// The password that makes the scripted service accept the sign-in.
inline constexpr const char* kGoodPassword = "s3cret-pw";

}  // namespace orbalin::pkg::server::testing

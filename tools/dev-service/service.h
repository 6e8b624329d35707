#pragma once
// A development stand-in for the proxy service: the sign-in and report endpoints with the
// enciphered envelope, and a VMess server (an engine of ours in this process) for its users.
// It is what ./run.sh, the end-to-end tests and a person trying the program talk to.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "orbalin/pkg/utils/envelope.h"
#include "tools/dev-service/accounts.h"
#include "tools/dev-service/vmess_server.h"
#include "zerran-core/core/instance.h"

namespace httplib {
class Server;
}

namespace orbalin::tools::dev_service {

inline constexpr std::string_view kLoginPath = "/v1/user/login/";
inline constexpr std::string_view kReportPath = "/v1/zerran/report";
inline constexpr std::string_view kReportsReadoutPath = "/dev/reports";

struct Options {
  std::string host = "127.0.0.1";
  // 0 picks a free port; the login and API ports may be the same.
  std::uint16_t login_port = 8008;
  std::uint16_t api_port = 8001;
  // 0 starts no VMess server.
  std::uint16_t vmess_port = 12458;
  // The address the sign-in reply names for the VMess server; the listen host when empty.
  std::string public_address;
  pkg::utils::AesKey key{};
  std::vector<Account> accounts;
  VMessServerExtras vmess;
};

struct Report {
  std::string username;
  std::int64_t up = 0;
  std::int64_t down = 0;
};

class Service {
 public:
  explicit Service(Options options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Binds the HTTP ports and starts the VMess server; nothing is left running on failure.
  Result<void> Start();
  void Stop();

  std::uint16_t login_port() const { return login_port_; }
  std::uint16_t api_port() const { return api_port_; }
  bool vmess_running() const { return vmess_ != nullptr; }
  const Options& options() const { return options_; }
  std::string LoginURL() const;
  std::string BaseURL() const;

  std::vector<Report> Reports() const;

 private:
  struct Listener;
  Result<std::uint16_t> Listen(std::uint16_t port);
  void Route(httplib::Server& server);
  std::string HandleLogin(const std::string& body, int& status);
  std::string HandleReport(const std::string& body, int& status);
  std::string Refusal(int code, std::string msg) const;
  std::string Success(const std::string& payload) const;
  const Account* FindAccount(const std::string& username) const;

  Options options_;
  std::vector<std::unique_ptr<Listener>> listeners_;
  std::uint16_t login_port_ = 0;
  std::uint16_t api_port_ = 0;
  std::shared_ptr<::zerran::core::Server> vmess_;

  mutable std::mutex lock_;
  std::unordered_map<std::string, std::string> tokens_;  // token -> user name
  std::vector<Report> reports_;
};

}  // namespace orbalin::tools::dev_service

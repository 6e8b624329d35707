/*
 * Answers sign-in and traffic-report requests over HTTP and runs the VMess server next to them.
 * Start binds the ports and Route connects each path to a handler; a handler deciphers the body
 * with OpenRequest, acts on it and answers through Success or Refusal. Sign-in issues a token that
 * later reports must present, which is how a report is tied to a user. Handlers run on the HTTP
 * library's threads, so the token table and the report list are touched under lock_, while the
 * options stay unchanged after construction and are read without it.
 */
#include "tools/dev-service/service.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "orbalin/pkg/api/records.h"
#include "orbalin/pkg/utils/log.h"
#include "tools/dev-service/vmess_server.h"

namespace orbalin::tools::dev_service {

using pkg::utils::Fail;
using pkg::utils::Log;
namespace api = pkg::api;

namespace {

// Replies say what went wrong in "msg", as the client shows it to the user.
constexpr std::string_view kBadRequest = "请求格式错误";
// An unknown name and a wrong password get this same text, so the reply does not reveal which
// names exist.
constexpr std::string_view kWrongCredentials = "用户名或密码错误";
constexpr std::string_view kUnknownToken = "登录已失效，请重新登录";
// 64 KiB, or 65536 bytes; the HTTP library turns away larger bodies before a handler sees them.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;

bool SameSecret(const std::string& a, const std::string& b) {
  // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // sides. Its running time does not depend on where the contents differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Names from the network go into the log quoted and escaped, one line whatever they hold.
std::string Quoted(const std::string& text) {
  // Non-ASCII names stay readable, and invalid UTF-8 is replaced rather than making dump throw.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// 24 random bytes become 48 hex digits.
std::string NewToken() {
  unsigned char b[24];
  RAND_bytes(b, sizeof b);
  return pkg::utils::ToHex(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

}  // namespace

// One bound port and the thread serving it. It lives on the heap so the server's address stays
// fixed while the thread uses it, and the thread must be joined before this is destroyed.
struct Service::Listener {
  httplib::Server server;
  std::thread thread;
};

Service::Service(Options options) : options_(std::move(options)) {
  if (options_.public_address.empty()) options_.public_address = options_.host;
}

Service::~Service() { Stop(); }

Result<void> Service::Start() {
  auto login = Listen(options_.login_port);
  if (!login) return std::unexpected(std::move(login.error()));
  login_port_ = *login;
  // Equal non-zero ports share one listener, which works because Route registers every path on
  // each server. Two zeros still mean two listeners, each on its own free port.
  if (options_.api_port != options_.login_port || options_.login_port == 0) {
    auto api = Listen(options_.api_port);
    if (!api) {
      Stop();
      return std::unexpected(std::move(api.error()));
    }
    api_port_ = *api;
  } else {
    api_port_ = login_port_;
  }
  if (options_.vmess_port != 0) {
    // Success can carry a null pointer, meaning no account may proxy. The HTTP side keeps running
    // then, and vmess_running() reports false.
    auto vmess = StartVMessServer(options_.host, options_.vmess_port, options_.accounts, options_.vmess);
    if (!vmess) {
      Stop();
      return std::unexpected(std::move(vmess.error()));
    }
    vmess_ = std::move(*vmess);
    if (!vmess_) Log("dev-service: no user may proxy (approved and not expired), so no VMess server runs");
  }
  return {};
}

void Service::Stop() {
  // The servers are told to stop before any thread is joined, so they wind down together. Clearing
  // the list and the pointer makes a second call harmless, and a half-finished Start can be undone
  // the same way.
  for (auto& l : listeners_) l->server.stop();
  for (auto& l : listeners_) {
    if (l->thread.joinable()) l->thread.join();
  }
  listeners_.clear();
  if (vmess_) {
    (void)vmess_->Close();
    vmess_.reset();
  }
}

Result<std::uint16_t> Service::Listen(std::uint16_t port) {
  auto l = std::make_unique<Listener>();
  l->server.set_read_timeout(std::chrono::seconds(10));
  l->server.set_payload_max_length(kMaxRequestBytes);
  Route(l->server);
  // The port really bound, or -1 on failure; for a request of 0 the library picks the number.
  int bound = port;
  if (port == 0) {
    bound = l->server.bind_to_any_port(options_.host);
  } else if (!l->server.bind_to_port(options_.host, port)) {
    bound = -1;
  }
  if (bound <= 0) return Fail("cannot listen on " + options_.host + ":" + std::to_string(port));
  // The thread keeps a plain pointer to the server. Moving the unique_ptr into listeners_ later
  // does not move the object, so the pointer stays good until Stop has joined the thread.
  l->thread = std::thread([server = &l->server] { server->listen_after_bind(); });
  // A stop that comes before the loop runs would be lost and the join would wait forever.
  for (int i = 0; i < 1000 && !l->server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  listeners_.push_back(std::move(l));
  return static_cast<std::uint16_t>(bound);
}

void Service::Route(httplib::Server& server) {
  // Adapts a member function to the library's callback form. The handler returns the JSON body and
  // may change `status`, the HTTP status, which is separate from the Code inside the body.
  auto handler = [this](std::string (Service::*handle)(const std::string&, int&)) {
    return [this, handle](const httplib::Request& req, httplib::Response& res) {
      int status = 200;
      auto body = (this->*handle)(req.body, status);
      res.status = status;
      res.set_content(body, "application/json");
    };
  };
  server.Post(std::string(kLoginPath), handler(&Service::HandleLogin));
  server.Post(std::string(kReportPath), handler(&Service::HandleReport));
  server.Get(std::string(kReportsReadoutPath), [this](const httplib::Request&, httplib::Response& res) {
    auto list = nlohmann::json::array();
    // Reports() returns a copy, so the lock is not held while the JSON is built. This listing is
    // sent unenciphered.
    for (const auto& r : Reports()) list.push_back({{"username", r.username}, {"up", r.up}, {"down", r.down}});
    res.set_content(list.dump(), "application/json");
  });
}

std::string Service::LoginURL() const {
  return "http://" + options_.host + ":" + std::to_string(login_port_) + std::string(kLoginPath);
}

std::string Service::BaseURL() const { return "http://" + options_.host + ":" + std::to_string(api_port_) + "/v1/"; }

std::vector<Report> Service::Reports() const {
  std::lock_guard lock(lock_);
  return reports_;
}

const Account* Service::FindAccount(const std::string& username) const {
  // The pointer leads into options_.accounts, which does not change while the service runs, so it
  // stays valid after the return.
  for (const auto& a : options_.accounts) {
    if (a.username == username) return &a;
  }
  return nullptr;
}

std::string Service::Refusal(int code, std::string msg) const {
  return api::ToJSON(api::ResponseObject{.Data = "", .Code = code, .Msg = std::move(msg)});
}

std::string Service::Success(const std::string& payload) const {
  // Only the payload is enciphered; Code and Msg travel in the clear, as refusals do.
  auto sealed = pkg::utils::EncryptByAes(options_.key, payload);
  if (!sealed) return Refusal(500, sealed.error().text);
  return api::ToJSON(api::ResponseObject{.Data = std::move(*sealed), .Code = 200, .Msg = "success"});
}

// Opens the request's envelope into `record`, or says why it cannot.
template <typename Record>
Result<void> OpenRequest(const pkg::utils::AesKey& key, const std::string& body, Record& record) {
  // Two layers of JSON: the outer object carries the enciphered text in Enc, and that text opens
  // to the record itself.
  api::RawRequest raw;
  if (auto r = api::FromJSON(body, raw); !r) return r;
  auto plain = pkg::utils::OpenEnvelope(key, raw.Enc);
  if (!plain) return std::unexpected(std::move(plain.error()));
  return api::FromJSON(*plain, record);
}

std::string Service::HandleLogin(const std::string& body, int& status) {
  api::LoginRequest request;
  if (auto r = OpenRequest(options_.key, body, request); !r) {
    Log("dev-service: sign-in request refused: " + r.error().text);
    status = 400;
    return Refusal(400, std::string(kBadRequest));
  }
  const Account* account = FindAccount(request.Username);
  if (!account || !SameSecret(account->password, request.Password)) {
    Log("dev-service: sign-in of " + Quoted(request.Username) + " refused: wrong user name or password");
    // The HTTP status stays 200 here and only the Code in the body says 401; a request that cannot
    // be opened gets 400 in both places.
    return Refusal(401, std::string(kWrongCredentials));
  }
  const auto token = NewToken();
  {
    std::lock_guard lock(lock_);
    // Each sign-in adds a token, so a user's earlier ones keep working.
    tokens_[token] = account->username;
  }
  // An unapproved or expired account also gets a token and a successful reply; IsActive and
  // PCExpireAt tell the client its state.
  api::LoginResponse reply{
      .ID = account->id,
      .Token = token,
      .Zerran = {{"address", options_.public_address}, {"id", account->uuid}, {"port", options_.vmess_port}},
      .IsActive = account->approved,
      .PCExpireAt = account->expire_at,
      .Username = account->username,
  };
  Log("dev-service: " + Quoted(account->username) + " signed in (machine " + Quoted(request.CpuID) + ")");
  return Success(api::ToJSON(reply));
}

std::string Service::HandleReport(const std::string& body, int& status) {
  api::ReportRequest request;
  if (auto r = OpenRequest(options_.key, body, request); !r) {
    Log("dev-service: report refused: " + r.error().text);
    status = 400;
    return Refusal(400, std::string(kBadRequest));
  }
  Report report{.up = request.Up, .down = request.Down};
  {
    std::lock_guard lock(lock_);
    auto it = tokens_.find(request.Token);
    if (it == tokens_.end()) {
      Log("dev-service: report with an unknown token refused");
      return Refusal(401, std::string(kUnknownToken));
    }
    // The user name comes from the token, not from the request, so a report is credited to whoever
    // signed in.
    report.username = it->second;
    reports_.push_back(report);
  }
  Log("dev-service: report from " + Quoted(report.username) + ": up " + std::to_string(report.up) + " down " +
      std::to_string(report.down));
  return Success(api::ToJSON(api::BaseResponse{.Data = "", .Code = 200, .Message = "ok"}));
}

}  // namespace orbalin::tools::dev_service

#pragma once
// The local web UI: the sign-in page, its assets, the sign-in post and the proxy status route, on
// 127.0.0.1:8304. Every request passes the request guard first (request_guard.h); each runs on
// one of the server's threads, and the sign-in hook runs there too.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orbalin/pkg/server/result.h"
#include "orbalin/pkg/server/sign_in.h"

namespace httplib {
class Server;
}

namespace orbalin::pkg::server {

struct ServerSettings {
  std::string host = "127.0.0.1";
  int port = 8304;  // 0 takes a free port
  std::string title;   // the vendor support line: the page title
  std::string footer;  // the vendor's rights notice under the form
  // A sign-in form is a few hundred bytes; anything far larger is refused with 413.
  std::size_t max_body_bytes = 16 * 1024;
  // A client that sends nothing for this long is dropped, so it cannot hold a server thread.
  std::chrono::seconds read_timeout{10};
};

// The parts of the local store the UI reads and writes, as JSON documents.
struct Store {
  // The document under `key`; nothing when absent or unreadable.
  std::function<std::optional<std::string>(std::string_view key)> get;
  std::function<Result<void>(std::string_view key, std::string_view json)> put;
};

struct Services {
  Store store;
  // The machine identifier; empty when it cannot be read.
  std::function<std::string()> machine_id;
  SignIn sign_in;
  // One line of the desktop log.
  std::function<void(std::string_view)> log;
};

class WebServer {
 public:
  WebServer(ServerSettings settings, Services services);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Takes the listening address; the port it got.
  Result<int> Listen();
  // Serves until Stop; call after Listen.
  void Serve();
  // Safe from any thread, also before Serve.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Serves the UI on the settings' address until the process ends. A
// failure to listen is logged and ends the call.
void StartHTTPServer(ServerSettings settings, Services services);

}  // namespace orbalin::pkg::server

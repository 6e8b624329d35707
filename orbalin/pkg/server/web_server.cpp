/*
 * Runs the local UI on an httplib server whose settings, hooks, pages and routes live together in
 * State. The constructor checks the hooks and registers the handlers, Listen binds the port and
 * makes the guard, and Serve then blocks in the accept loop until Stop. For each request the
 * pre-routing handler asks the guard first, then a route fills the reply, and the error handler
 * adds a text to failures that have no body. Serve and Stop coordinate through two flags under
 * serve_lock.
 */
#include "orbalin/pkg/server/web_server.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <httplib.h>

#include "orbalin/pkg/server/pages.h"
#include "orbalin/pkg/server/request_guard.h"
#include "orbalin/pkg/server/routes.h"
#include "orbalin/pkg/server/static_files.h"

namespace orbalin::pkg::server {
namespace {

using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

// The view points into the request's header map and must not outlive the request. An absent header
// gives nothing and an empty one an empty view, which matters to the guard: no Origin is accepted
// on a sign-in, an empty one is refused.
std::optional<std::string_view> HeaderOf(const Request& request, const char* name) {
  auto it = request.headers.find(name);
  if (it == request.headers.end()) return std::nullopt;
  return std::string_view(it->second);
}

// Plain texts for the replies httplib leaves empty, so a client sees what went wrong.
std::string_view ErrorText(int status) {
  switch (status) {
    case 400: return "400 bad request";
    case 404: return "404 page not found";
    case 413: return "413 request body too large";
    case 500: return "500 internal server error";
    default: return {};
  }
}

}  // namespace

struct WebServer::State {
  State(ServerSettings s, Services svc)
      : settings(std::move(s)), services(std::move(svc)), pages(TemplateFiles()), routes(settings, services, pages) {}

  // routes keeps references to settings, services and pages, so these must be declared, and thus
  // built, before it.
  ServerSettings settings;
  Services services;
  Pages pages;
  Routes routes;
  std::optional<RequestGuard> guard;  // made once the port is known
  httplib::Server http;
  std::mutex serve_lock;
  bool serving = false;
  bool stop_requested = false;

  void Route();
};

void WebServer::State::Route() {
  // The handlers capture services.log itself through this reference, not the local name, so they
  // stay valid after Route returns.
  auto& log = services.log;
  http.set_payload_max_length(settings.max_body_bytes);
  http.set_read_timeout(settings.read_timeout);
  // httplib takes a plain number of seconds here, which is what count() yields for this type.
  http.set_keep_alive_timeout(settings.read_timeout.count());

  // Request logging: method, path (no query) and status; never bodies, which carry passwords.
  http.set_logger([&log](const Request& request, const Response& response) {
    log(request.method + " " + request.path + " " + std::to_string(response.status) + " " + request.remote_addr);
  });
  // Recovery: a handler that fails answers 500 and the server goes on.
  http.set_exception_handler([&log](const Request& request, Response& response, std::exception_ptr failure) {
    std::string what = "unknown failure";
    // Rethrowing is the way to reach the text inside an exception_ptr. Anything not derived from
    // std::exception keeps the default text, and the details go to the log, not to the client.
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log(request.method + " " + request.path + " failed: " + what);
    response.status = 500;
    response.set_content(std::string(ErrorText(500)), "text/plain; charset=utf-8");
  });
  http.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& response) {
    // A body already set must survive: a form that cannot be bound answers 400 with the sign-in
    // page, and /check answers 400 with "null".
    if (!response.body.empty()) return HandlerResponse::Unhandled;
    if (auto text = ErrorText(response.status); !text.empty()) {
      response.set_content(std::string(text), "text/plain; charset=utf-8");
    }
    return HandlerResponse::Handled;
  }));

  // The cross-origin step, first for every request, behind the guard.
  http.set_pre_routing_handler([this](const Request& request, Response& response) {
    // Listen fills the guard before Serve starts taking requests; dereferencing it earlier would
    // be undefined.
    auto refusal = guard->Refusal({.method = request.method,
                                   .path = request.path,
                                   .host = HeaderOf(request, "Host"),
                                   .origin = HeaderOf(request, "Origin"),
                                   .fetch_site = HeaderOf(request, "Sec-Fetch-Site")});
    if (refusal) {
      response.status = 403;
      response.set_content("403 forbidden: " + *refusal, "text/plain; charset=utf-8");
      return HandlerResponse::Handled;
    }
    for (auto [name, value] : guard->CorsHeaders()) response.set_header(std::string(name), std::string(value));
    // A preflight needs only the headers set above, so it is answered here and reaches no route.
    if (request.method == "OPTIONS") {
      response.status = 204;
      return HandlerResponse::Handled;
    }
    return HandlerResponse::Unhandled;
  });

  // GET (and HEAD, which httplib answers from GET) of the embedded static tree.
  http.Get(R"(/static/(.+))", [](const Request& request, Response& response) {
    // The capture drops the prefix: "/static/js/bg.js" looks up "js/bg.js". A miss sets only the
    // status, and the error handler supplies the text.
    auto file = FindStatic(request.matches[1].str());
    if (!file) {
      response.status = 404;
      return;
    }
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_content(file->bytes.data(), file->bytes.size(), std::string(file->content_type));
  });
  http.Get("/", [this](const Request& q, Response& r) { routes.Index(q, r); });
  http.Post("/login", [this](const Request& q, Response& r) { routes.Login(q, r); });
  http.Get("/check", [this](const Request& q, Response& r) { routes.Check(q, r); });
}

WebServer::WebServer(ServerSettings settings, Services services)
    : state_(std::make_unique<State>(std::move(settings), std::move(services))) {
  // Calling an empty std::function throws, so a missing logger becomes one that does nothing. The
  // hooks checked next have no such substitute.
  if (!state_->services.log) state_->services.log = [](std::string_view) {};
  if (!state_->services.sign_in || !state_->services.machine_id || !state_->services.store.get ||
      !state_->services.store.put) {
    // The desktop wires every service before it starts the server; a missing one is a bug.
    std::fputs("fatal: web server started without its services\n", stderr);
    std::abort();
  }
  state_->Route();
}

WebServer::~WebServer() { Stop(); }

Result<int> WebServer::Listen() {
  auto& s = *state_;
  int port = s.settings.port;
  if (port == 0) {
    port = s.http.bind_to_any_port(s.settings.host);
    if (port < 0) return unexpected("listen " + s.settings.host + ": cannot bind");
  } else if (!s.http.bind_to_port(s.settings.host, port)) {
    return unexpected("listen " + s.settings.host + ":" + std::to_string(port) + ": cannot bind");
  }
  // The guard needs the port really bound, which for a configured 0 is known only now.
  s.guard.emplace(port);
  return port;
}

void WebServer::Serve() {
  {
    std::lock_guard lock(state_->serve_lock);
    // stop_requested is never cleared, so after a Stop this server does not serve again.
    if (state_->stop_requested) return;
    state_->serving = true;
  }
  // This blocks until the loop ends. The lock is not held meanwhile, because Stop needs it to
  // reach the loop.
  state_->http.listen_after_bind();
  std::lock_guard lock(state_->serve_lock);
  state_->serving = false;
}

void WebServer::Stop() {
  // httplib ignores a stop that comes before its loop has begun, so a Stop racing a starting
  // Serve waits for the loop (a few instructions away) before stopping it.
  for (;;) {
    {
      std::lock_guard lock(state_->serve_lock);
      state_->stop_requested = true;
      // Either the loop is over or Serve has not begun; in the second case Serve will see
      // stop_requested under the same lock and return.
      if (!state_->serving) return;
      if (state_->http.is_running()) {
        state_->http.stop();
        return;
      }
    }
    // The lock is free during this pause, so if the loop ends before it was seen running, Serve
    // can clear serving and the next pass returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void StartHTTPServer(ServerSettings settings, Services services) {
  // Copied before services is moved away, so that a failed Listen can still be logged.
  std::function<void(std::string_view)> log = services.log;
  if (!log) log = [](std::string_view) {};
  WebServer server(std::move(settings), std::move(services));
  if (auto port = server.Listen(); !port) {
    log("web server: " + port.error());
    return;
  }
  server.Serve();
}

}  // namespace orbalin::pkg::server

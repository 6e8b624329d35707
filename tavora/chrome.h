#pragma once
// One browser and its DevTools session with the page: start-up, requests through the attached
// session, the read loop that routes replies and page events, page-callable functions, and the
// window's bounds.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavora/binding_calls.h"
#include "tavora/bounds.h"
#include "tavora/browser_process.h"
#include "tavora/devtools_socket.h"
#include "tavora/errors.h"
#include "tavora/messages.h"

namespace tavora {

struct Options {
  // Start-up, from starting the process to the enabled session, step by step.
  std::chrono::milliseconds start_timeout{std::chrono::seconds(30)};
  // A request whose reply never comes fails after this long. Evaluations that wait for a page's
  // promise count too, so it is generous.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
  // Sees every message written to the browser, for tracing.
  std::function<void(std::string_view message)> on_write;
  // The browser's TMPDIR (empty: this program's).
  std::string temp_dir;
};

// A page-callable function: the page's arguments as JSON values in, a JSON value or an error out.
using Binding = std::function<Result<Json>(const std::vector<Json>& args)>;

class Chrome {
 public:
  static Result<std::unique_ptr<Chrome>> newChromeWithArgs(const std::string& path, const std::vector<std::string>& args,
                                                           Options options = {});
  Chrome(const Chrome&) = delete;
  Chrome& operator=(const Chrome&) = delete;
  // Kills the browser and waits for it and for the page-function calls still running.
  ~Chrome();

  Result<Json> send(std::string_view method, Json params = nullptr);
  Result<Json> eval(std::string_view script);
  Result<void> bind(const std::string& name, Binding function);
  Result<void> setBounds(Bounds bounds);
  Result<Bounds> bounds();
  Result<std::pair<std::int64_t, Bounds>> getWindowForTarget(std::string_view target);
  // Closes the connection and kills the browser. The browser is killed even when closing the
  // connection fails, whose error is then the result.
  Result<void> kill();

  const BrowserProcess& process() const { return *process_; }

 private:
  using Reply = std::promise<Result<Json>>;

  Chrome(std::unique_ptr<BrowserProcess> process, std::unique_ptr<DevToolsSocket> socket, std::string target,
         std::string session, Options options);
  Result<void> Start(const std::vector<std::string>& args);
  Result<Json> send(std::string_view method, Json params, std::chrono::milliseconds limit);
  Result<std::pair<std::int64_t, Bounds>> getWindowForTarget(std::string_view target, std::chrono::milliseconds limit);
  void OnMessage(const std::string& text);
  void OnSessionMessage(const Json& params);
  void OnEnd(const Error& why);
  void CallBinding(const Json& params);

  Options options_;
  std::unique_ptr<BrowserProcess> process_;
  std::unique_ptr<DevToolsSocket> socket_;
  std::string target_;
  std::string session_;
  std::int64_t window_ = 0;
  // Ids 0 and 1 were the two set-up messages; session requests count on from 3.
  std::atomic<std::int32_t> id_{2};

  std::mutex lock_;  // guards pending_, bindings_ and ended_
  std::map<std::int64_t, std::shared_ptr<Reply>> pending_;
  std::map<std::string, Binding, std::less<>> bindings_;
  std::optional<Error> ended_;

  BindingCalls calls_;
};

}  // namespace tavora

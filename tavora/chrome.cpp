/*
 * Starts a browser, attaches to its first page and turns the DevTools message stream into calls
 * that wait for their reply. During start-up the code reads messages itself; once Start has
 * launched the read loop, send files a promise in pending_ under a fresh id and blocks, and the
 * socket's thread fulfils it in OnSessionMessage or fails it in OnEnd. Calls from the page to
 * bound functions arrive on that same thread and are passed to calls_, since their answers go out
 * through send. lock_ guards what these threads share.
 */
#include "tavora/chrome.h"

#include <algorithm>

#include "tavora/log.h"
#include "tavora/page_script.h"

namespace tavora {
namespace {

// The browser only takes a DevTools client whose origin it allows (see the switches).
constexpr std::string_view kOrigin = "http://127.0.0.1";
// bind compares this with the whole error message, so it must match the browser's wording exactly,
// full stop included.
constexpr std::string_view kContextDestroyed = "Execution context was destroyed.";
// How long a binding's script may take to reach the document shown when it is bound.
constexpr std::chrono::milliseconds kCurrentDocumentLimit{std::chrono::seconds(5)};

std::string Millis(std::chrono::milliseconds d) { return std::to_string(d.count()) + " ms"; }
// Both send and bind build this text: send puts it at the end of its time-out error, and bind
// recognises that time-out by it. The wording and the limit have to agree in both places.
std::string NoReplyText(std::chrono::milliseconds limit) { return "no reply from the browser within " + Millis(limit); }

// Start-up reads until `wanted` says a message is the one; every read counts against `deadline`.
Result<Json> ReadUntil(DevToolsSocket& socket, std::chrono::steady_clock::time_point deadline,
                       const std::function<bool(const Json&)>& wanted) {
  // Messages that are not wanted are dropped for good, for instance the reply to request 0 while
  // the attach reply is awaited.
  for (;;) {
    // The cast rounds towards zero, so less than one millisecond left already counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Fail("the browser did not answer in time");
    auto text = socket.Read(left);
    if (!text) return std::unexpected(text.error());
    Json message = ParseOrEmpty(*text);
    if (wanted(message)) return message;
  }
}

}  // namespace

Chrome::Chrome(std::unique_ptr<BrowserProcess> process, std::unique_ptr<DevToolsSocket> socket, std::string target,
               std::string session, Options options)
    : options_(std::move(options)),
      process_(std::move(process)),
      socket_(std::move(socket)),
      target_(std::move(target)),
      session_(std::move(session)) {}

Chrome::~Chrome() {
  (void)kill();
  // The read loop has ended (the connection is closed), so every waiting request has its error
  // and the calls finish once their program functions return.
  calls_.JoinAll();
  // The read loop's handlers hold a plain `this`. Dropping the socket here joins its thread while
  // lock_, pending_ and bindings_ still exist; left to member destruction, those would go first,
  // because they are declared after socket_.
  socket_.reset();
  process_.reset();
}

Result<std::unique_ptr<Chrome>> Chrome::newChromeWithArgs(const std::string& path, const std::vector<std::string>& args,
                                                          Options options) {
  auto process = BrowserProcess::Start(path, args, options.temp_dir);
  if (!process) return std::unexpected(process.error());
  // From here on, a failure drops the process, which kills the browser and waits for it.
  auto address = (*process)->ReadDevToolsAddress(options.start_timeout);
  if (!address) return std::unexpected(address.error());
  auto socket = DevToolsSocket::Connect(*address, kOrigin, options.start_timeout);
  if (!socket) return std::unexpected(socket.error());
  // The waits for the page and for the attach reply share this one deadline, while the address and
  // the connection above each had the full time-out. With 30 s, each of those two may take 30 s,
  // and both waits together 30 s more.
  const auto deadline = std::chrono::steady_clock::now() + options.start_timeout;
  // Writes outside any session and without an entry in pending_, because no read loop runs yet;
  // ReadUntil picks up the answers. The ids are fixed by the two calls below.
  auto write_direct = [&](std::int64_t id, std::string_view method, Json params) {
    std::string text = Encode(Request(id, method, std::move(params)));
    if (options.on_write) options.on_write(text);
    return (*socket)->Write(std::move(text), options.start_timeout);
  };

  // Turning discovery on makes the browser announce the targets it already has, so a page opened
  // before this point is found too.
  if (auto w = write_direct(0, "Target.setDiscoverTargets", {{"discover", true}}); !w) return std::unexpected(w.error());
  // The first target of type "page" wins; workers, extensions and other kinds are passed over.
  auto created = ReadUntil(**socket, deadline, [](const Json& m) {
    return TextAt(m, "method") == "Target.targetCreated" &&
           TextAt(ObjectAt(ObjectAt(m, "params"), "targetInfo"), "type") == "page";
  });
  if (!created) return Fail("failed to find the page: " + created.error().message);
  std::string target = TextAt(ObjectAt((*created)["params"], "targetInfo"), "targetId");

  if (auto w = write_direct(1, "Target.attachToTarget", {{"targetId", target}}); !w) return std::unexpected(w.error());
  auto attached = ReadUntil(**socket, deadline, [](const Json& m) { return m.contains("id") && IntegerAt(m, "id") == 1; });
  if (!attached) return Fail("failed to attach to the page: " + attached.error().message);
  // A refusal carries id 1 as well, so it ends the wait above and has to be told apart here.
  if (attached->contains("error")) return Fail("Target error: " + Encode((*attached)["error"]));
  std::string session = TextAt(ObjectAt(*attached, "result"), "sessionId");
  if (session.empty()) return Fail("failed to attach to the page: no session in " + Encode(*attached));

  // Process, socket and options move into the object, so write_direct must not be used after this.
  // A failure in Start now cleans up through ~Chrome.
  std::unique_ptr<Chrome> chrome(
      new Chrome(std::move(*process), std::move(*socket), std::move(target), std::move(session), std::move(options)));
  if (auto started = chrome->Start(args); !started) return std::unexpected(started.error());
  return chrome;
}

Result<void> Chrome::Start(const std::vector<std::string>& args) {
  // The loop has to run before the first send, which waits for a reply that only this loop
  // delivers.
  socket_->StartReadLoop([this](std::string message) { OnMessage(message); },
                         [this](Error why) { OnEnd(why); });
  // One after the other: the order is free, and a failure stops the rest.
  // Still start-up: a fresh browser may take a while over its first page.
  const auto limit = options_.start_timeout;
  for (std::string_view domain : {"Page", "Network", "Runtime", "Security", "Performance", "Log"}) {
    if (auto r = send(std::string(domain) + ".enable", nullptr, limit); !r) return std::unexpected(r.error());
  }
  if (auto r = send("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", false}}, limit); !r) {
    return std::unexpected(r.error());
  }
  // Only an argument equal to "--headless" skips the window lookup, and window_ then keeps its 0.
  // Something like "--headless=new" still asks for a window.
  if (std::ranges::find(args, "--headless") == args.end()) {
    auto window = getWindowForTarget(target_, limit);
    if (!window) return std::unexpected(window.error());
    window_ = window->first;
  }
  return {};
}

Result<Json> Chrome::send(std::string_view method, Json params) {
  return send(method, std::move(params), options_.request_timeout);
}

// Must not run on the socket's thread, where Write refuses to wait. The limit applies first to the
// write and then again to the reply, so with 5000 ms a call can take close to 10 s.
Result<Json> Chrome::send(std::string_view method, Json params, std::chrono::milliseconds limit) {
  const std::int64_t id = ++id_;
  // Shared, so that the socket's thread can still fulfil the promise when this call has just given
  // up waiting.
  auto reply = std::make_shared<Reply>();
  auto replied = reply->get_future();
  {
    // The check and the insertion share one lock with OnEnd. A request is therefore either swept
    // up by OnEnd or refused here, and none is filed after the sweep to wait out its whole limit.
    std::scoped_lock hold(lock_);
    if (ended_) return Fail(std::string(method) + ": " + ended_->message);
    // Filed before the write, because the reply can arrive before Write returns.
    pending_.emplace(id, reply);
  }
  // Without this an unanswered request would stay in the map; a reply that comes later finds no
  // entry and is dropped.
  auto forget = [&] {
    std::scoped_lock hold(lock_);
    pending_.erase(id);
  };
  // The request travels as text inside an outer message to the target. The browser acknowledges
  // the outer message separately, which OnMessage ignores because it has no method; the real reply
  // comes as an event.
  std::string text = Encode(SessionRequest(id, Request(id, method, std::move(params)), session_));
  if (options_.on_write) options_.on_write(text);
  if (auto written = socket_->Write(std::move(text), limit); !written) {
    forget();
    return std::unexpected(written.error());
  }
  if (replied.wait_for(limit) != std::future_status::ready) {
    forget();
    return Fail(std::string(method) + ": " + NoReplyText(limit));
  }
  return replied.get();
}

Result<Json> Chrome::eval(std::string_view script) {
  // awaitPromise delays the reply until a returned promise settles, and returnByValue asks for the
  // value as JSON instead of a handle to an object in the page.
  return send("Runtime.evaluate", {{"expression", script}, {"awaitPromise", true}, {"returnByValue", true}});
}

Result<void> Chrome::bind(const std::string& name, Binding function) {
  {
    std::scoped_lock hold(lock_);
    bool present = bindings_.contains(name);
    // Stored before the browser hears of the name, so that even the first call from the page finds
    // its function.
    bindings_[name] = std::move(function);
    // The page already calls this name; later calls reach the new function.
    if (present) return {};
  }
  if (auto r = send("Runtime.addBinding", {{"name", name}}); !r) return std::unexpected(r.error());
  const std::string script = BindingScript(name);
  if (auto r = send("Page.addScriptToEvaluateOnNewDocument", {{"source", script}}); !r) {
    return std::unexpected(r.error());
  }
  // Into the document shown now. One that is being replaced (the window's first page still
  // loading) loses its context under the evaluation, and the browser then answers with that error
  // or, when the page moves to another renderer, not at all; the next document gets the script
  // registered above either way, so neither holds the window up for long.
  const auto limit = std::min<std::chrono::milliseconds>(options_.request_timeout, kCurrentDocumentLimit);
  // With the default 30 s request time-out the limit here is 5000 ms; a request time-out of 2 s
  // would keep its 2000 ms.
  auto r = send("Runtime.evaluate", {{"expression", script}, {"returnByValue", true}}, limit);
  // Only a lost context or a missing reply is tolerated. A write that times out has a different
  // text and is still reported, as are the other errors.
  if (!r && r.error().message != kContextDestroyed && !r.error().message.ends_with(NoReplyText(limit))) {
    return std::unexpected(r.error());
  }
  return {};
}

Result<void> Chrome::setBounds(Bounds bounds) {
  // An unset state counts as "normal", the only state whose size and position are sent; with
  // "maximized", for example, the record holds windowState alone.
  if (bounds.WindowState.empty()) bounds.WindowState = "normal";
  // The protocol does not combine a special state with a size.
  Json record = bounds.WindowState == "normal" ? Json(bounds) : Json{{"windowState", bounds.WindowState}};
  if (auto r = send("Browser.setWindowBounds", {{"windowId", window_}, {"bounds", std::move(record)}}); !r) {
    return std::unexpected(r.error());
  }
  return {};
}

Result<Bounds> Chrome::bounds() {
  auto r = send("Browser.getWindowBounds", {{"windowId", window_}});
  if (!r) return std::unexpected(r.error());
  // The conversion throws when a field has an unexpected type, and callers are to get an error
  // value instead.
  try {
    return ObjectAt(*r, "bounds").get<Bounds>();
  } catch (const Json::exception& e) {
    return Fail(std::string("bounds: ") + e.what());
  }
}

Result<std::pair<std::int64_t, Bounds>> Chrome::getWindowForTarget(std::string_view target) {
  return getWindowForTarget(target, options_.request_timeout);
}

Result<std::pair<std::int64_t, Bounds>> Chrome::getWindowForTarget(std::string_view target,
                                                                   std::chrono::milliseconds limit) {
  auto r = send("Browser.getWindowForTarget", {{"targetId", target}}, limit);
  if (!r) return std::unexpected(r.error());
  try {
    return std::pair{IntegerAt(*r, "windowId"), ObjectAt(*r, "bounds").get<Bounds>()};
  } catch (const Json::exception& e) {
    return Fail(std::string("window for target: ") + e.what());
  }
}

// Can run on the socket's thread from OnMessage and again from ~Chrome, so both steps have to bear
// repetition. The process is killed whatever Close returned.
Result<void> Chrome::kill() {
  auto closed = socket_->Close();
  process_->Kill();
  return closed;
}

// Runs on the socket's thread, so nothing called from here may wait for a reply.
void Chrome::OnMessage(const std::string& text) {
  Json message = ParseOrEmpty(text);
  std::string method = TextAt(message, "method");
  const Json& params = ObjectAt(message, "params");
  if (method == "Target.receivedMessageFromTarget") {
    // Messages from other sessions, such as those of automatically attached targets, are ignored.
    if (TextAt(params, "sessionId") == session_) OnSessionMessage(params);
  } else if (method == "Target.targetDestroyed" && TextAt(params, "targetId") == target_) {
    // The window is gone: closing the connection ends the read loop, and the browser goes too.
    (void)kill();
  }
}

void Chrome::OnSessionMessage(const Json& params) {
  const std::string text = TextAt(params, "message");
  // The page's message is itself JSON text within a JSON string, hence the second parse.
  Json inner = ParseOrEmpty(text);
  const std::int64_t id = IntegerAt(inner, "id");
  const std::string method = TextAt(inner, "method");
  // Events have no id and count as 0 here, which cannot collide with a request because session ids
  // start at 3.
  if ((id == 0 && method == "Runtime.consoleAPICalled") || method == "Runtime.exceptionThrown") {
    Log(text);
    return;
  }
  if (id == 0 && method == "Runtime.bindingCalled") {
    CallBinding(ObjectAt(inner, "params"));
    return;
  }
  std::shared_ptr<Reply> reply;
  {
    std::scoped_lock hold(lock_);
    auto it = pending_.find(id);
    // Ends here for events not handled above and for replies to requests that have timed out.
    if (it == pending_.end()) return;
    reply = std::move(it->second);
    // Whoever takes an entry out of the map under the lock is the one to fulfil it, so no promise
    // is set twice.
    pending_.erase(it);
  }
  reply->set_value(ReplyOf(inner));
}

void Chrome::OnEnd(const Error& why) {
  std::map<std::int64_t, std::shared_ptr<Reply>> waiting;
  {
    // Setting ended_ and emptying the map in one step is what send's check relies on.
    std::scoped_lock hold(lock_);
    ended_ = Error{"the session with the browser has ended (" + why.message + ")"};
    waiting.swap(pending_);
  }
  // Reading ended_ without the lock is fine: it is written only above, and the read loop reports
  // its end once.
  for (auto& [id, reply] : waiting) reply->set_value(std::unexpected(*ended_));
}

void Chrome::CallBinding(const Json& params) {
  Json payload = ParseOrEmpty(TextAt(params, "payload"));
  std::string name = TextAt(payload, "name");
  Binding function;
  {
    std::scoped_lock hold(lock_);
    auto it = bindings_.find(name);
    if (it == bindings_.end()) return;
    // Copied, so the lock is not held while the function runs and a later bind does not disturb a
    // call in progress.
    function = it->second;
  }
  std::vector<Json> args;
  // Missing or non-array arguments give the function an empty list.
  if (auto it = payload.find("args"); it != payload.end() && it->is_array()) args.assign(it->begin(), it->end());
  // The work ends in send, which fails on the socket's thread, so it must run elsewhere. It uses
  // `this`, which is why ~Chrome joins these calls first. The context id returns the answer to the
  // document that made the call, and seq tells which call it answers.
  calls_.Start([this, function = std::move(function), name = std::move(name), args = std::move(args),
                seq = IntegerAt(payload, "seq"), context = IntegerAt(params, "executionContextId")] {
    auto result = function(args);
    bool failed = !result.has_value();
    std::string result_json;
    std::string error_json;
    if (failed) {
      error_json = Encode(Json(result.error().message));
    } else {
      // Serialising throws on strings that are not valid UTF-8; the page then gets that as the
      // call's error instead of no answer.
      try {
        result_json = result->dump();
      } catch (const Json::exception& e) {
        failed = true;
        error_json = Encode(Json(e.what()));
      }
    }
    (void)send("Runtime.evaluate",
               {{"contextId", context}, {"expression", BindingReplyScript(name, seq, failed, result_json, error_json)}});
  });
}

}  // namespace tavora

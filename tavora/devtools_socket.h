#pragma once
// The WebSocket connection to the browser's debugging address. One thread runs all its I/O:
// set-up reads and writes are waited for by the caller with a limit; after StartReadLoop that
// thread reads every message and hands it on; writes from any thread are queued to it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tavora/errors.h"

namespace tavora {

class DevToolsSocket {
 public:
  using MessageHandler = std::function<void(std::string message)>;
  using EndHandler = std::function<void(Error why)>;

  // Connects to a "ws://host:port/path" address, introducing itself with `origin`.
  static Result<std::unique_ptr<DevToolsSocket>> Connect(std::string_view address, std::string_view origin,
                                                         std::chrono::milliseconds limit);
  DevToolsSocket(const DevToolsSocket&) = delete;
  DevToolsSocket& operator=(const DevToolsSocket&) = delete;
  ~DevToolsSocket();

  // Before the read loop only: the next whole message, within `limit`.
  Result<std::string> Read(std::chrono::milliseconds limit);
  // Any thread; returns once the message is written, or fails within `limit`.
  Result<void> Write(std::string message, std::chrono::milliseconds limit);
  // From now on every message goes to `on_message`, on the socket's thread; when reading fails
  // (the connection closed, or Close) `on_end` runs once.
  void StartReadLoop(MessageHandler on_message, EndHandler on_end);
  // Closes the connection; a second call does nothing. Safe from the socket's own thread.
  Result<void> Close();
  // True on the socket's thread, where waiting for the socket would wait for ever.
  bool OnSocketThread() const;

  struct State;  // the connection and its thread, shared with the handlers in flight

 private:
  explicit DevToolsSocket(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace tavora

#pragma once
// The sessions carried by one multiplexed connection, by ID. The frame reader of the connection
// and the sessions' own tasks may run on different threads, so the map is under a lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/mux/frame.h"

namespace zerran::common::mux {

class SessionManager;

class Session {
 public:
  Session(std::uint16_t id, std::shared_ptr<buf::Reader> input, std::shared_ptr<buf::Writer> output,
          TransferType type, std::uint32_t log_id = 0)
      : input(std::move(input)), output(std::move(output)), id(id), type(type), log_id(log_id) {}

  // A session ends by halves, like the TCP connection it carries: one side may finish sending
  // while the answer still flows. It leaves the manager once both halves are done.
  // This side has sent its End frame.
  void SendingDone();
  // The peer's End frame came: everything it sends is in, so the output is closed.
  void PeerDone();
  // Interrupts both ends, so neither side mistakes a cut session for a finished one, and leaves
  // the manager at once.
  void Interrupt();

  const std::shared_ptr<buf::Reader> input;   // data to send to the peer
  const std::shared_ptr<buf::Writer> output;  // data the peer sent
  const std::uint16_t id;
  const TransferType type;
  const std::uint32_t log_id;  // the request's session ID in the log, 0 when none

 private:
  friend class SessionManager;
  static constexpr unsigned kSent = 1, kReceived = 2;
  void Done(unsigned half);

  std::weak_ptr<SessionManager> parent_;
  std::atomic<unsigned> halves_done_{0};
};

// Limits on the sessions of one connection; 0 is no limit.
struct ClientStrategy {
  std::uint32_t max_concurrency = 0;  // open at once
  std::uint32_t max_connection = 0;   // over the connection's life
};

class SessionManager : public std::enable_shared_from_this<SessionManager> {
 public:
  static std::shared_ptr<SessionManager> New() { return std::shared_ptr<SessionManager>(new SessionManager()); }

  // A new session under the next ID, within the limits; none when closed, at a limit, or when
  // every ID has been used (IDs never wrap, so a late frame cannot reach a newer session).
  std::shared_ptr<Session> Allocate(std::shared_ptr<buf::Reader> input, std::shared_ptr<buf::Writer> output,
                                    TransferType type, std::uint32_t log_id, const ClientStrategy& limits = {});
  // Adds a session the peer opened; ignored when closed.
  void Add(const std::shared_ptr<Session>& session);
  std::shared_ptr<Session> Get(std::uint16_t id) const;
  void Remove(std::uint16_t id);
  // Sessions open now.
  std::size_t Size() const;
  // Sessions ever allocated or added.
  std::uint32_t Count() const;
  // True (and closed) when closed already or empty.
  bool CloseIfNoSession();
  // Closes every session's ends and forgets them; nothing is added afterwards.
  void Close();
  // The same, interrupting the ends: the connection under them is gone. Each session still open
  // is logged with `cause`.
  void Interrupt(const Error& cause);
  bool Closed() const;

 private:
  SessionManager() = default;
  std::unordered_map<std::uint16_t, std::shared_ptr<Session>> TakeAll();

  mutable std::shared_mutex mu_;
  std::unordered_map<std::uint16_t, std::shared_ptr<Session>> sessions_;
  std::uint32_t count_ = 0;
  bool closed_ = false;
};

}  // namespace zerran::common::mux

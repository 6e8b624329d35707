/*
 * Holds the process-wide handler and routes messages to it. Error::WriteToLog asks Enabled first,
 * which reads an atomic, and builds a message just when it is wanted; Record then passes it to the
 * handler under a shared lock. RegisterHandler swaps the handler under the exclusive lock and
 * refreshes the atomics from what the new one wants.
 */
#include "zerran-core/common/log/log.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "zerran-core/common/log/logger.h"
#include "zerran-core/common/strings/ascii.h"

namespace zerran::common::log {
namespace {

struct HandlerSlot {
  std::shared_mutex lock;
  std::shared_ptr<Handler> handler = NewLogger(CreateStdoutLogWriter());
  // The handler's interest, readable without the lock on every connection's log calls.
  std::atomic<int> most_detailed{static_cast<int>(Severity::Debug)};
  std::atomic<bool> access{true};
};

constexpr ContextKey<AccessMessage> kAccessMessageKey{"log.AccessMessage"};

HandlerSlot& Slot() {
  // Never destroyed: the engine's threads may still log while the process exits.
  static auto* slot = new HandlerSlot;
  return *slot;
}

}  // namespace

std::string GeneralMessage::String() const {
  std::string out = "[";
  out += SeverityName(severity);
  out += "] ";
  std::visit([&](const auto& c) { out += serial::ToString(c); }, content);
  return strings::EscapeControl(std::move(out));
}

// A full line reads "a accepted b [d] r email: e"; an empty detour, reason or email leaves no gap.
std::string AccessMessage::String() const {
  std::string out = from + " " + status + " " + to;
  if (!detour.empty()) out += " [" + detour + "]";
  if (!reason.empty()) out += " " + reason;
  if (!email.empty()) out += " email: " + email;
  return strings::EscapeControl(std::move(out));
}

void Record(std::shared_ptr<const Message> msg) {
  auto& slot = Slot();
  // The lock is shared, so Handle may run on several threads at once. A handler must not call
  // RegisterHandler from Handle, as that would wait for this very lock.
  std::shared_lock lock(slot.lock);
  if (slot.handler) slot.handler->Handle(std::move(msg));
}

void RegisterHandler(std::shared_ptr<Handler> handler) {
  auto& slot = Slot();
  // Without a handler the interest is kNone (-1), which refuses even Unknown (0).
  const Handler::Interest wants = handler ? handler->Wants() : Handler::Interest{Handler::Interest::kNone, false};
  std::unique_lock lock(slot.lock);
  slot.handler = std::move(handler);
  slot.most_detailed.store(wants.most_detailed, std::memory_order_relaxed);
  slot.access.store(wants.access, std::memory_order_relaxed);
}

bool AccessEnabled() { return Slot().access.load(std::memory_order_relaxed); }

// With most_detailed at Warning (2), Error (1) passes and Info (3) does not.
bool Enabled(Severity s) { return static_cast<int>(s) <= Slot().most_detailed.load(std::memory_order_relaxed); }

// Does not ask Enabled: the message is built and handed to Record whatever its severity.
void Write(Severity severity, std::string text) {
  Record(std::make_shared<GeneralMessage>(severity, std::move(text)));
}

Context ContextWithAccessMessage(const Context& ctx, std::shared_ptr<AccessMessage> msg) {
  return ctx.With(kAccessMessageKey, std::move(msg));
}

std::shared_ptr<AccessMessage> AccessMessageFromContext(const Context& ctx) {
  return ctx.GetShared(kAccessMessageKey);
}

}  // namespace zerran::common::log

namespace zerran::common::errors {

void Error::WriteToLog(std::uint32_t session_id) const& {
  const Severity s = GetSeverity();
  if (!log::Enabled(s)) return;
  // The session prefix goes on a copy, so the caller's error stays unchanged and the message may
  // outlive it.
  Error copy = *this;
  if (session_id != 0) copy.AddPrefix(std::to_string(session_id));
  log::Record(std::make_shared<log::GeneralMessage>(s, std::move(copy)));
}

}  // namespace zerran::common::errors

#include "zerran-core/common/log/log.h"

#include <mutex>
#include <shared_mutex>

#include "zerran-core/common/log/logger.h"
#include "zerran-core/common/strings/ascii.h"

namespace zerran::common::log {
namespace {

struct HandlerSlot {
  std::shared_mutex lock;
  std::shared_ptr<Handler> handler = NewLogger(CreateStdoutLogWriter());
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

std::string AccessMessage::String() const {
  std::string out = from + " " + status + " " + to;
  if (!detour.empty()) out += " [" + detour + "]";
  if (!reason.empty()) out += " " + reason;
  if (!email.empty()) out += " email: " + email;
  return strings::EscapeControl(std::move(out));
}

void Record(std::shared_ptr<const Message> msg) {
  auto& slot = Slot();
  std::shared_lock lock(slot.lock);
  if (slot.handler) slot.handler->Handle(std::move(msg));
}

void RegisterHandler(std::shared_ptr<Handler> handler) {
  auto& slot = Slot();
  std::unique_lock lock(slot.lock);
  slot.handler = std::move(handler);
}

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
  Error copy = *this;
  if (session_id != 0) copy.AddPrefix(std::to_string(session_id));
  const Severity s = copy.GetSeverity();
  log::Record(std::make_shared<log::GeneralMessage>(s, std::move(copy)));
}

}  // namespace zerran::common::errors

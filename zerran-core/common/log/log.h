#pragma once
// The process-wide log: messages are handed to one replaceable handler. At start the handler
// writes to standard output; the log feature replaces it when an engine configures logging.
#include <memory>
#include <string>
#include <variant>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/errors/errors.h"

namespace zerran::common::log {

class Message {
 public:
  virtual ~Message() = default;
  virtual std::string String() const = 0;
};

class GeneralMessage final : public Message {
 public:
  GeneralMessage(Severity severity, std::variant<std::string, errors::Error> content)
      : severity(severity), content(std::move(content)) {}
  std::string String() const override;

  Severity severity;
  std::variant<std::string, errors::Error> content;
};

class AccessMessage final : public Message {
 public:
  std::string String() const override;

  std::string from;
  std::string to;
  std::string status;  // "accepted" or "rejected"
  std::string reason;
  std::string email;
  std::string detour;
};

inline constexpr const char* kAccepted = "accepted";
inline constexpr const char* kRejected = "rejected";

class Handler {
 public:
  // What a handler writes: general messages of the severities up to `most_detailed` (kNone: no
  // general message at all), and access lines or not.
  struct Interest {
    static constexpr int kNone = -1;
    int most_detailed = static_cast<int>(Severity::Debug);
    bool access = true;
  };

  virtual ~Handler() = default;
  virtual void Handle(std::shared_ptr<const Message> msg) = 0;
  // Fixed for the handler's life: it is read once, when the handler is registered.
  virtual Interest Wants() const { return {}; }
};

// Hands the message to the current handler; nothing when there is none.
void Record(std::shared_ptr<const Message> msg);
// Replaces the process-wide handler.
void RegisterHandler(std::shared_ptr<Handler> handler);
// Whether the current handler writes access lines (general messages: Enabled in errors.h).
bool AccessEnabled();

// Convenience: records a general message with the given severity and text.
void Write(Severity severity, std::string text);

// The access line of a request: the inbound server attaches it, the dispatcher fills in the
// detour once it knows the outbound and records it.
[[nodiscard]] Context ContextWithAccessMessage(const Context& ctx, std::shared_ptr<AccessMessage> msg);
// nullptr when the context carries none.
std::shared_ptr<AccessMessage> AccessMessageFromContext(const Context& ctx);

}  // namespace zerran::common::log

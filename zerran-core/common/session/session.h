#pragma once
// The per-connection session records. The part of the engine that first knows a record creates it
// and puts it in the request context (context.h); later parts read it or extend it in place.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/net/address.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/common/protocol/user.h"

namespace zerran::common::session {

// Numbers a connection in the log; never 0, which means "no session".
using ID = std::uint32_t;
// A fresh number from the process's pseudo-random source, never 0.
ID NewID();

struct Inbound {
  net::Destination source;   // the client's address and port
  net::Destination gateway;  // the local listening address and port
  std::string tag;           // the inbound handler's tag
  std::shared_ptr<const protocol::MemoryUser> user;  // the authenticated user, none when absent
};

struct Outbound {
  net::Destination target;  // where the request goes
  net::Address gateway;     // local address to send from; absent when any will do
};

struct SniffingRequest {
  std::vector<std::string> override_destination_for_protocol;
  bool enabled = false;
  bool metadata_only = false;
};

using Attributes = std::map<std::string, std::string, std::less<>>;

struct Content {
  std::string protocol;  // sniffed or known application protocol ("http1", "tls", ...)
  SniffingRequest sniffing_request;
  std::optional<Attributes> attributes;  // absent until the first attribute is set
  bool skip_dns_resolve = false;

  void SetAttribute(std::string name, std::string value);
  // "" when there is no such attribute.
  std::string Attribute(std::string_view name) const;
};

struct Sockopt {
  std::uint32_t mark = 0;  // socket mark for outgoing connections
};

// Whoever started a request through another outbound learns of that outbound's failure.
class TrackedRequestErrorFeedback {
 public:
  virtual ~TrackedRequestErrorFeedback() = default;
  virtual void SubmitError(const Error& err) = 0;
};

}  // namespace zerran::common::session

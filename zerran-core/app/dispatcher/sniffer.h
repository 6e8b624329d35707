#pragma once
// What a connection's first bytes (or its request metadata) say about the application protocol,
// and the ordered set of sniffers that find it out.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/errors/errors.h"

namespace zerran::app::dispatcher {

class SniffResult {
 public:
  virtual ~SniffResult() = default;
  virtual std::string Protocol() const = 0;
  virtual std::string Domain() const = 0;
};
using SniffResultPtr = std::shared_ptr<const SniffResult>;

// A result whose domain came from a different sniffer than its protocol.
class SnifferResultComposite : public SniffResult {
 public:
  virtual std::string ProtocolForDomainResult() const = 0;
};

// A result that stands for a family of protocols, so that overriding for any of them applies.
class SnifferIsProtoSubsetOf {
 public:
  virtual ~SnifferIsProtoSubsetOf() = default;
  virtual bool IsProtoSubsetOf(std::string_view name) const = 0;
};

// The domain of one result with the protocol of another.
class CompositeResult final : public SnifferResultComposite {
 public:
  CompositeResult(SniffResultPtr domain_result, SniffResultPtr protocol_result)
      : domain_result_(std::move(domain_result)), protocol_result_(std::move(protocol_result)) {}
  std::string Protocol() const override { return protocol_result_->Protocol(); }
  std::string Domain() const override { return domain_result_->Domain(); }
  std::string ProtocolForDomainResult() const override { return domain_result_->Protocol(); }

 private:
  SniffResultPtr domain_result_;
  SniffResultPtr protocol_result_;
};

// A sniffer answers a result, Errc::no_clue when it needs more bytes, or another error when the
// payload is not its protocol. A metadata sniffer looks at the request, not at the payload.
using ProtocolSniffer =
    std::function<Result<SniffResultPtr>(const common::Context& ctx, std::span<const std::uint8_t> payload)>;
struct ProtocolSnifferWithMetadata {
  ProtocolSniffer protocol_sniffer;
  bool metadata_sniffer = false;
};

class Sniffer {
 public:
  explicit Sniffer(std::vector<ProtocolSnifferWithMetadata> sniffers) : sniffers_(std::move(sniffers)) {}

  // Runs the content sniffers in order; the first result wins. Sniffers that need more bytes are
  // kept for the next call (Errc::no_clue), the others dropped; with none kept: "unknown content".
  Result<SniffResultPtr> Sniff(const common::Context& ctx, std::span<const std::uint8_t> payload);
  // The same over the metadata sniffers; content sniffers stay for Sniff.
  Result<SniffResultPtr> SniffMetadata(const common::Context& ctx);

 private:
  std::vector<ProtocolSnifferWithMetadata> sniffers_;
};

// HTTP, TLS and BitTorrent, in this order. The engine has no fake-DNS pool, so there are no
// metadata sniffers.
Sniffer NewSniffer(const common::Context& ctx);

}  // namespace zerran::app::dispatcher

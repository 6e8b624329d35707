/*
 * Asks a list of sniffers about a payload, or about the request alone, and narrows the list as
 * they answer. ContentSniffer wraps a protocol function as a list entry, and HeaderResult turns
 * the header it returns into a result. Sniff and SniffMetadata return the first success; on
 * no_clue they store the shortened list, so a Sniffer carries state between calls.
 */
#include "zerran-core/app/dispatcher/sniffer.h"

#include "zerran-core/app/dispatcher/errors.h"
#include "zerran-core/common/protocol/bittorrent/sniff.h"
#include "zerran-core/common/protocol/http/sniff.h"
#include "zerran-core/common/protocol/tls/sniff.h"

namespace zerran::app::dispatcher {
namespace {

using common::errors::Errc;

bool IsNoClue(const Error& err) { return common::errors::Is(err, Errc::no_clue); }

// A protocol package's sniff header seen as a result.
template <typename Header>
class HeaderResult final : public SniffResult {
 public:
  explicit HeaderResult(Header h) : h_(std::move(h)) {}
  std::string Protocol() const override { return h_.Protocol(); }
  std::string Domain() const override { return h_.Domain(); }

 private:
  Header h_;
};

template <auto Sniff>
ProtocolSnifferWithMetadata ContentSniffer() {
  return {[](const common::Context&, std::span<const std::uint8_t> payload) -> Result<SniffResultPtr> {
            // The error passes on unchanged, since Sniff needs it to tell no_clue from a
            // rejection.
            auto h = Sniff(payload);
            if (!h) return unexpected(std::move(h.error()));
            return std::make_shared<HeaderResult<typename decltype(h)::value_type>>(std::move(*h));
          },
          false};
}

}  // namespace

Result<SniffResultPtr> Sniffer::Sniff(const common::Context& ctx, std::span<const std::uint8_t> payload) {
  std::vector<ProtocolSnifferWithMetadata> pending;
  for (const auto& s : sniffers_) {
    // A metadata sniffer is skipped without being kept, so SniffMetadata has to run before Sniff.
    if (s.metadata_sniffer) continue;
    auto result = s.protocol_sniffer(ctx, payload);
    if (result) return result;
    if (IsNoClue(result.error())) pending.push_back(s);
  }
  if (pending.empty()) return unexpected(ErrUnknownContent());
  // If two of three sniffers reject the payload and one answers no_clue, the next call asks just
  // that one.
  sniffers_ = std::move(pending);
  return unexpected(common::errors::Sentinel(Errc::no_clue));
}

Result<SniffResultPtr> Sniffer::SniffMetadata(const common::Context& ctx) {
  std::vector<ProtocolSnifferWithMetadata> pending;
  for (const auto& s : sniffers_) {
    if (!s.metadata_sniffer) {
      // Kept in order for Sniff. With the list from NewSniffer all three entries land here, so the
      // answer is no_clue and not unknown content.
      pending.push_back(s);
      continue;
    }
    auto result = s.protocol_sniffer(ctx, {});
    if (result) return result;
    if (IsNoClue(result.error())) pending.push_back(s);
  }
  if (pending.empty()) return unexpected(ErrUnknownContent());
  sniffers_ = std::move(pending);
  return unexpected(common::errors::Sentinel(Errc::no_clue));
}

Sniffer NewSniffer(const common::Context&) {
  return Sniffer({
      ContentSniffer<common::protocol::http::SniffHTTP>(),
      ContentSniffer<common::protocol::tls::SniffTLS>(),
      ContentSniffer<common::protocol::bittorrent::SniffBittorrent>(),
  });
}

}  // namespace zerran::app::dispatcher

/*
 * Settles, once per Handover, whether an outbound's connection goes back to the inbound. Bind or
 * Refuse comes first, then Give or Decline goes through Decide, which stores the result and closes
 * done_ to wake Outcome. The flags and the stored connection are guarded by mu_.
 */
#include "zerran-core/transport/internet/handover.h"

#include <algorithm>
#include <utility>

namespace zerran::transport::internet {
namespace {

const common::ContextKey<Handover> kHandoverKey{"connection handover"};

}  // namespace

void Handover::Bind(const Link& outbound_link) {
  std::lock_guard lock(mu_);
  if (bound_ || decided_) return;
  bound_ = true;
  bound_reader_ = outbound_link.reader;
}

void Handover::Refuse() {
  std::lock_guard lock(mu_);
  // A refusal leaves done_ open, so the inbound must check Bound before it awaits Outcome. After a
  // successful Bind this call changes nothing.
  if (!bound_) decided_ = true;
}

bool Handover::Bound() const {
  std::lock_guard lock(mu_);
  return bound_;
}

bool Handover::Decide(const std::weak_ptr<common::buf::Reader>& reader, std::optional<Given> given) {
  {
    std::lock_guard lock(mu_);
    // Neither pointer ordering before the other means both share one owner. This needs no lock()
    // and still works once the reader has expired.
    const bool same = !bound_reader_.owner_before(reader) && !reader.owner_before(bound_reader_);
    if (decided_ || !bound_ || !same) return false;
    decided_ = true;
    // Stored before done_ closes, so a woken Outcome finds it.
    given_ = std::move(given);
  }
  (void)done_.Close();
  return true;
}

bool Handover::Give(const Link& link, Given given) { return Decide(link.reader, std::move(given)); }

void Handover::Decline(const std::weak_ptr<common::buf::Reader>& reader) { (void)Decide(reader, std::nullopt); }

boost::asio::awaitable<std::optional<Handover::Given>> Handover::Outcome() {
  if (!co_await done_.Wait()) co_return std::nullopt;
  std::lock_guard lock(mu_);
  // Moves the connection out, so a second call gets nullopt.
  co_return std::exchange(given_, std::nullopt);
}

common::Context ContextWithHandover(const common::Context& ctx, std::shared_ptr<Handover> handover) {
  return ctx.With(kHandoverKey, std::move(handover));
}

std::shared_ptr<Handover> HandoverFromContext(const common::Context& ctx) { return ctx.GetShared(kHandoverKey); }

features::policy::Timeout EarliestTimeouts(const features::policy::Timeout& a, const features::policy::Timeout& b) {
  // Idle limits of 300 and 120 seconds give 120, and a zero beats any positive value.
  return {.Handshake = std::min(a.Handshake, b.Handshake),
          .ConnectionIdle = std::min(a.ConnectionIdle, b.ConnectionIdle),
          .UplinkOnly = std::min(a.UplinkOnly, b.UplinkOnly),
          .DownlinkOnly = std::min(a.DownlinkOnly, b.DownlinkOnly)};
}

}  // namespace zerran::transport::internet

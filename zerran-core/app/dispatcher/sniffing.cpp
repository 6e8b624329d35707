/*
 * Sniffs one request and decides if the result may replace its destination. The metadata sniffers
 * run first; then, given a reader and without metadata_only, SniffContent alternates reads and
 * sniffing over a growing payload. It takes the Sniffer by reference, so sniffers dropped in one
 * attempt stay dropped in the next.
 */
#include "zerran-core/app/dispatcher/sniffing.h"

#include <system_error>

#include <boost/asio/this_coro.hpp>

#include "zerran-core/app/dispatcher/errors.h"
#include "zerran-core/common/buf/buffer.h"

namespace zerran::app::dispatcher {
namespace {

boost::asio::awaitable<Result<SniffResultPtr>> SniffContent(common::Context ctx, Sniffer& s, CachedReader& reader) {
  buf::Buffer payload = buf::Buffer::New();
  for (int attempt = 0; attempt < kSniffAttempts; ++attempt) {
    // Cache reports no read failure, so cancellation is looked up here and not inferred from an
    // empty payload.
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none) {
      co_return unexpected(Error(std::make_error_code(std::errc::operation_canceled)));
    }
    co_await reader.Cache(payload, kSniffReadTimeout);
    // An empty payload uses up an attempt without asking the sniffers: a client silent for both
    // 100 ms reads gets the timeout error after about 200 ms.
    if (!payload.IsEmpty()) {
      auto result = s.Sniff(ctx, payload.Bytes());
      if (result || !common::errors::Is(result.error(), common::errors::Errc::no_clue)) co_return result;
    }
    // Cache copies at most one Buffer from the start, so another attempt would show the same
    // bytes.
    if (payload.IsFull()) co_return unexpected(ErrUnknownContent());
  }
  co_return unexpected(ErrSniffingTimeout());
}

}  // namespace

boost::asio::awaitable<Result<SniffResultPtr>> sniffer(common::Context ctx, Sniffer s, CachedReader* reader,
                                                       bool metadata_only) {
  auto meta = s.SniffMetadata(ctx);
  if (metadata_only || reader == nullptr) co_return meta;

  auto content = co_await SniffContent(ctx, s, *reader);
  if (!content && meta) co_return meta;
  if (content && meta) co_return std::make_shared<CompositeResult>(*meta, *content);
  co_return content;
}

boost::asio::awaitable<Result<SniffResultPtr>> sniffer(common::Context ctx, CachedReader* reader, bool metadata_only) {
  co_return co_await sniffer(ctx, NewSniffer(ctx), reader, metadata_only);
}

bool shouldOverride(const SniffResult& result, const std::vector<std::string>& protocols) {
  const auto* composite = dynamic_cast<const SnifferResultComposite*>(&result);
  const std::string protocol = composite != nullptr ? composite->ProtocolForDomainResult() : result.Protocol();
  const auto* family = dynamic_cast<const SnifferIsProtoSubsetOf*>(&result);
  for (const auto& name : protocols) {
    // The listed name is the prefix: "tls" matches a protocol "tls1", but "tls1" does not match
    // "tls". An empty name matches every protocol.
    if (protocol.starts_with(name)) return true;
    if (family != nullptr && family->IsProtoSubsetOf(name)) return true;
  }
  return false;
}

}  // namespace zerran::app::dispatcher

/*
 * Implements an outbound that answers a connection with a fixed response, or none, and then cuts
 * it. New turns the config into a Handler by having GetInternalResponse pick the Response object;
 * Process later lets that object write to the link and interrupts the writer. The byte count
 * returned by WriteTo decides whether Process waits before the cut.
 */
#include "zerran-core/proxy/blackhole/blackhole.h"

#include <array>
#include <chrono>
#include <functional>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zerran-core/common/registry/registry.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/proxy/blackhole/config.pb.h"

namespace zerran::proxy::blackhole {
namespace {

namespace pb = core::proxy::blackhole;
inline constexpr common::errors::Origin NewError{"proxy/blackhole"};

// Long enough for the response to leave through the inbound before the link is cut.
constexpr auto kResponseGrace = std::chrono::seconds(1);

// Initialising this constant is what makes the registration call run; its value is not read here.
const bool registered = common::RegisterConfig<pb::Config>(&New);

// The response records by full name.
struct ResponseKind {
  std::string_view type;
  std::shared_ptr<const Response> (*make)();
};
// The lambdas spell out the base return type because a deduced shared_ptr to the concrete class
// would not convert to make's function pointer type.
const std::array<ResponseKind, 2> kResponses{{
    {"zerran.core.proxy.blackhole.NoneResponse", [] -> std::shared_ptr<const Response> {
       return std::make_shared<NoneResponse>();
     }},
    {"zerran.core.proxy.blackhole.HTTPResponse", [] -> std::shared_ptr<const Response> {
       return std::make_shared<HTTPResponse>();
     }},
}};

}  // namespace

boost::asio::awaitable<std::int32_t> NoneResponse::WriteTo(common::buf::Writer&) const { co_return 0; }

boost::asio::awaitable<std::int32_t> HTTPResponse::WriteTo(common::buf::Writer& writer) const {
  auto b = common::buf::Buffer::New();
  b.WriteString(kBytes);
  // Taken before b is moved into the MultiBuffer.
  const std::int32_t n = b.Len();
  common::buf::MultiBuffer mb;
  mb.push_back(std::move(b));
  // A client that is already gone needs no refusal; the link is cut either way.
  (void)co_await writer.WriteMultiBuffer(std::move(mb));
  co_return n;
}

boost::asio::awaitable<Result<void>> Handler::Process(common::Context, transport::Link link,
                                                      std::shared_ptr<transport::internet::Dialer>) {
  // NoneResponse returns 0, so the link is cut at once; HTTPResponse returns 97, so the one-second
  // wait comes first.
  if (co_await response_->WriteTo(*link.writer) > 0) {
    // as_tuple hands back a timer error as a value instead of throwing, so the interrupt below is
    // still reached.
    boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor, kResponseGrace);
    (void)co_await wait.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
  (void)common::Interrupt(*link.writer);
  co_return Result<void>{};
}

Result<std::shared_ptr<const Response>> GetInternalResponse(const pb::Config& config) {
  if (!config.has_response()) return std::make_shared<NoneResponse>();
  // Only the error matters: a record that cannot be turned into a message is refused before its
  // type is compared, and its contents are not used afterwards.
  auto record = common::serial::GetInstance(config.response());
  if (!record) return unexpected(std::move(record.error()));
  for (const auto& kind : kResponses) {
    if (kind.type == config.response().type()) return kind.make();
  }
  return unexpected(NewError("not a response config: ", config.response().type()));
}

Result<std::shared_ptr<Handler>> New(const common::Context&, const pb::Config& config) {
  auto response = GetInternalResponse(config);
  if (!response) return unexpected(std::move(response.error()));
  return std::make_shared<Handler>(std::move(*response));
}

}  // namespace zerran::proxy::blackhole

// The mKCP settings and the datagram header kinds.
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/infra/conf/transports_other.h"
#include "zerran-core/transport/internet/headers/noop/config.pb.h"
#include "zerran-core/transport/internet/headers/srtp/config.pb.h"
#include "zerran-core/transport/internet/headers/tls/config.pb.h"
#include "zerran-core/transport/internet/headers/utp/config.pb.h"
#include "zerran-core/transport/internet/headers/wechat/config.pb.h"
#include "zerran-core/transport/internet/headers/wireguard/config.pb.h"
#include "zerran-core/transport/internet/kcp/config.pb.h"

namespace zerran::infra::conf {
namespace {

namespace headers = ::zerran::core::transport::internet::headers;
namespace kcp = ::zerran::core::transport::internet::kcp;

// The header kinds carry no settings: each builds its empty message.
template <typename Message>
struct PacketHeader final : Buildable {
  Result<MessagePtr> Build() const override { return std::make_unique<Message>(); }
};
// The field table is empty, so the keys of a header object are ignored here, but a value that is
// neither an object nor null still fails. The record name in that error is the message's short
// name, without its package.
template <typename Message>
Result<void> Decode(const Json& j, PacketHeader<Message>&) {
  return DecodeObject(j, Message::descriptor()->name(), {});
}

constexpr std::uint32_t kMiB = 1024 * 1024;

// Sizes are given in MiB; 0 asks for the 512 KiB default.
Result<std::uint32_t> BufferBytes(std::uint32_t mib) {
  // A buffer size of 0 therefore becomes 524288 bytes, not an empty buffer.
  if (mib == 0) return 512 * 1024;
  // Larger values would not fit the byte count.
  if (mib > UINT32_MAX / kMiB) return unexpected(NewError("invalid mKCP buffer size: ", mib).AtError());
  // The largest accepted value is 4095, giving 4293918720 bytes; 4096 would be exactly 2^32 and
  // wrap to 0.
  return mib * kMiB;
}

}  // namespace

// The table is built on the first call and shared by later ones.
const JSONConfigLoader& KCPHeaderLoader() {
  static const JSONConfigLoader loader(
      {
          {"none", CreatorOf<PacketHeader<headers::noop::Config>>()},
          {"srtp", CreatorOf<PacketHeader<headers::srtp::Config>>()},
          {"utp", CreatorOf<PacketHeader<headers::utp::Config>>()},
          {"wechat-video", CreatorOf<PacketHeader<headers::wechat::VideoConfig>>()},
          {"dtls", CreatorOf<PacketHeader<headers::tls::PacketConfig>>()},
          {"wireguard", CreatorOf<PacketHeader<headers::wireguard::WireguardConfig>>()},
      },
      "type", "");
  return loader;
}

Result<void> Decode(const Json& j, KCPConfig& out) {
  return DecodeObject(j, "KCPConfig",
                      {Bind("mtu", out.mtu), Bind("tti", out.tti), Bind("uplinkCapacity", out.uplink_capacity),
                       Bind("downlinkCapacity", out.downlink_capacity), Bind("congestion", out.congestion),
                       Bind("readBufferSize", out.read_buffer_size), Bind("writeBufferSize", out.write_buffer_size),
                       Bind("header", out.header_config), Bind("seed", out.seed)});
}

// Copies only the settings that were given, so an absent key leaves its part of the message unset.
// The first invalid value ends the build with an error, and the partly filled message is
// discarded.
Result<MessagePtr> KCPConfig::Build() const {
  auto config = std::make_unique<kcp::Config>();
  if (mtu) {
    // Both bounds are allowed: 576 and 1460 pass, 575 and 1461 fail. An explicit 0 counts as
    // given, so it is refused rather than treated as absent.
    if (*mtu < 576 || *mtu > 1460) return unexpected(NewError("invalid mKCP MTU size: ", *mtu).AtError());
    config->mutable_mtu()->set_value(*mtu);
  }
  if (tti) {
    if (*tti < 10 || *tti > 100) return unexpected(NewError("invalid mKCP TTI: ", *tti).AtError());
    config->mutable_tti()->set_value(*tti);
  }
  // Calling the mutable accessor creates the submessage, which is what marks the setting as
  // present; it must stay behind the test. The capacities are passed on without a range check
  // here.
  if (uplink_capacity) config->mutable_uplink_capacity()->set_value(*uplink_capacity);
  if (downlink_capacity) config->mutable_downlink_capacity()->set_value(*downlink_capacity);
  if (congestion) config->set_congestion(*congestion);
  if (read_buffer_size) {
    // Converted before the submessage is touched; the setting is in MiB while the message holds
    // bytes.
    auto bytes = BufferBytes(*read_buffer_size);
    if (!bytes) return unexpected(std::move(bytes.error()));
    config->mutable_read_buffer()->set_size(*bytes);
  }
  if (write_buffer_size) {
    auto bytes = BufferBytes(*write_buffer_size);
    if (!bytes) return unexpected(std::move(bytes.error()));
    config->mutable_write_buffer()->set_size(*bytes);
  }
  if (header_config) {
    // The header takes two stages: the loader turns the JSON into one of the registered kinds,
    // then that kind builds its message, which is wrapped together with its type for the header
    // field.
    auto loaded = KCPHeaderLoader().Load(*header_config);
    if (!loaded) return unexpected(NewError("invalid mKCP header config.").Base(std::move(loaded.error())).AtError());
    auto built = loaded->config->Build();
    // The kinds registered above always build successfully, so this matters only for a kind whose
    // Build can fail.
    if (!built) return unexpected(NewError("invalid mKCP header config").Base(std::move(built.error())).AtError());
    *config->mutable_header_config() = common::serial::ToTypedMessage(**built);
  }
  if (seed) config->mutable_seed()->set_seed(*seed);
  return config;
}

}  // namespace zerran::infra::conf

/*
 * Maps protocol names to the creators of their settings records, with separate tables for inbounds
 * and outbounds. The Load functions pass a name and its settings to the matching table, which
 * returns a filled record or an error. Names without an implementation get a placeholder record,
 * so their failure is put off from loading to Build. The table keys must be lower case, because
 * the loader lower-cases a name before looking it up.
 */
#include "zerran-core/infra/conf/protocols.h"

#include <string>

#include "zerran-core/infra/conf/blackhole.h"
#include "zerran-core/infra/conf/dokodemo.h"
#include "zerran-core/infra/conf/freedom.h"
#include "zerran-core/infra/conf/http.h"
#include "zerran-core/infra/conf/socks.h"
#include "zerran-core/infra/conf/vmess.h"

namespace zerran::infra::conf {
namespace {

// A protocol that keeps its name in the tables but is not carried by this engine: its settings
// load, so a document naming it reads, and the build says plainly why it cannot go further.
class UnsupportedProtocolConfig final : public Buildable {
 public:
  // The text is the start of the build error, such as "outbound protocol dns".
  explicit UnsupportedProtocolConfig(std::string what) : what_(std::move(what)) {}
  Result<MessagePtr> Build() const override {
    return unexpected(NewError(what_, " is not supported by this build"));
  }

 private:
  std::string what_;
};

ConfigCreator Unsupported(std::string_view direction, std::string_view name) {
  // The text is put together now and captured by value, because the creator outlives the string
  // views it is made from.
  return [what = std::string(direction) + " protocol " + std::string(name)](
             const Json& raw) -> Result<std::unique_ptr<Buildable>> {
    // Only the outer shape is checked, null or an object. The keys inside are not examined, so a
    // wrong one goes unreported.
    if (!raw.is_null() && !raw.is_object()) {
      return unexpected(NewError(what, " settings").Base(TypeError(raw, "an object")));
    }
    return std::make_unique<UnsupportedProtocolConfig>(what);
  };
}

}  // namespace

const JSONConfigLoader& InboundConfigLoader() {
  // Built on the first call and shared from then on. Function-local statics are initialized once
  // even with concurrent callers, and the returned reference stays valid until program exit.
  static const JSONConfigLoader loader(
      {
          {"dokodemo-door", CreatorOf<DokodemoConfig>()},
          {"http", CreatorOf<HTTPServerConfig>()},
          {"socks", CreatorOf<SocksServerConfig>()},
          {"vmess", CreatorOf<VMessInboundConfig>()},
          {"shadowsocks", Unsupported("inbound", "shadowsocks")},
          {"vless", Unsupported("inbound", "vless")},
          {"trojan", Unsupported("inbound", "trojan")},
          {"mtproto", Unsupported("inbound", "mtproto")},
      },
      "protocol", "settings");
  return loader;
}

const JSONConfigLoader& OutboundConfigLoader() {
  // The same name can differ by direction: "http" and "socks" have real records as inbounds but
  // placeholders here. A name has to be entered in each table where it should be known.
  static const JSONConfigLoader loader(
      {
          {"vmess", CreatorOf<VMessOutboundConfig>()},
          {"freedom", CreatorOf<FreedomConfig>()},
          {"blackhole", CreatorOf<BlackholeConfig>()},
          {"http", Unsupported("outbound", "http")},
          {"socks", Unsupported("outbound", "socks")},
          {"shadowsocks", Unsupported("outbound", "shadowsocks")},
          {"vless", Unsupported("outbound", "vless")},
          {"trojan", Unsupported("outbound", "trojan")},
          {"mtproto", Unsupported("outbound", "mtproto")},
          {"dns", Unsupported("outbound", "dns")},
          {"loopback", Unsupported("outbound", "loopback")},
      },
      "protocol", "settings");
  return loader;
}

// The argument order is reversed for the loader, which takes the JSON value first. The id is
// passed separately, so the loader's "protocol" and "settings" keys play no part on this path.
Result<std::unique_ptr<Buildable>> LoadInboundSettings(std::string_view protocol, const Json& settings) {
  return InboundConfigLoader().LoadWithID(settings, protocol);
}

Result<std::unique_ptr<Buildable>> LoadOutboundSettings(std::string_view protocol, const Json& settings) {
  return OutboundConfigLoader().LoadWithID(settings, protocol);
}

}  // namespace zerran::infra::conf

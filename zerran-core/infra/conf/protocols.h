#pragma once
// The inbound and outbound protocol name tables: the document's "protocol" picks a settings record
// that is filled from "settings" and later built into the protocol's typed message.
//
// Every name of the tables is known. Names whose protocol this engine does not carry load like the
// others, and their Build fails with "<direction> protocol <name> is not supported by this build".
#include <memory>
#include <string_view>

#include "zerran-core/infra/conf/buildable.h"
#include "zerran-core/infra/conf/json/decode.h"
#include "zerran-core/infra/conf/loader.h"

namespace zerran::infra::conf {

// id key "protocol", config key "settings".
const JSONConfigLoader& InboundConfigLoader();
const JSONConfigLoader& OutboundConfigLoader();

// The record of a protocol name (any case) filled from its "settings" value; fails with
// "unknown config id: " + the lower-cased name, or with the settings' decoding error.
Result<std::unique_ptr<Buildable>> LoadInboundSettings(std::string_view protocol, const Json& settings);
Result<std::unique_ptr<Buildable>> LoadOutboundSettings(std::string_view protocol, const Json& settings);

}  // namespace zerran::infra::conf

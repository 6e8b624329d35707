#pragma once
// Configuration formats: a name, its file extensions and the loader that turns sources into the
// typed engine configuration. "JSON" and "Protobuf" are registered at start.
#include <functional>
#include <string>
#include <vector>

#include "zerran-core/common/errors/errors.h"

namespace zerran::core {
class Config;
}

namespace zerran::zerranstart {

// Sources are file paths, http(s) URLs or "stdin:".
using ConfigLoader = std::function<Result<core::Config>(const std::vector<std::string>& sources)>;

struct ConfigFormat {
  std::string name;
  std::vector<std::string> extensions;
  ConfigLoader loader;
};

// Keyed by lower-cased name and by lower-cased extension; a taken name fails with
// name + " already registered.", a taken extension with ext + " already registered to " + name.
Result<void> RegisterConfigLoader(ConfigFormat format);
// The format of a name or extension (any case), or nullptr.
const ConfigFormat* FindConfigFormat(const std::string& name_or_extension);
// Loads the sources with the named format.
Result<core::Config> LoadConfig(const std::string& format, const std::vector<std::string>& sources);

}  // namespace zerran::zerranstart

#pragma once
// Where the geo data files live. The desktop program writes its files into its configuration
// folder and names that folder in "zerran.location.asset" before the engine starts; without it
// the files are expected beside the executable.
#include <string>
#include <string_view>

#include "zerran-core/common/errors/errors.h"

namespace zerran::infra::conf::geodata {

// The folder: "zerran.location.asset" (or ZERRAN_LOCATION_ASSET) when not empty, else the
// executable's folder.
std::string AssetFolder();

// The file joined under the asset folder. The name is read as if rooted at the folder, so ".."
// and leading "/" cannot lead out of it: a rule can only ever name a file inside the folder.
std::string GetAssetLocation(std::string_view file);

// The whole content of a file. Failure: "open <path>: <reason>" (or "read ...").
Result<std::string> ReadFile(const std::string& path);

}  // namespace zerran::infra::conf::geodata

#pragma once
// Finding an installed Chrome, Chromium or Edge.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavora {

// Reads an environment variable; nothing when it is not set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> ProcessEnvironment(std::string_view name);

// Windows: the per-user and machine-wide install folders of Chrome, Chromium and Edge, in order,
// each environment value joined with its suffix as it stands.
std::vector<std::string> WindowsCandidates(const Environment& env);
// Elsewhere: the browser's usual executable names in each folder of PATH, then their standard
// install paths.
std::vector<std::string> UnixCandidates(const Environment& env);

// `TAVORACHROME` when it names an existing file, else the first candidate of this system found;
// empty when there is none.
std::string LocateChromeIn(const Environment& env);
std::string LocateChrome();

}  // namespace tavora

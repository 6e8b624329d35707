#pragma once
// A browser window's placement, in the protocol's own record.
#include <string>

#include <nlohmann/json.hpp>

namespace tavora {

struct Bounds {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  std::string WindowState;  // "normal", "minimized", "maximized", "fullscreen"

  bool operator==(const Bounds&) const = default;
};

void to_json(nlohmann::json& out, const Bounds& b);
// Missing fields stay at their defaults; the browser leaves out what does not apply.
void from_json(const nlohmann::json& in, Bounds& b);

}  // namespace tavora

/*
 * Converts a window's placement to and from the browser's JSON, field by field. Reading replaces
 * the whole struct, so a field absent from the record becomes 0 or empty rather than keeping its
 * old value, while a field of the wrong type makes the JSON library throw.
 */
#include "tavora/bounds.h"

namespace tavora {

void to_json(nlohmann::json& out, const Bounds& b) {
  out = {{"left", b.Left}, {"top", b.Top}, {"width", b.Width}, {"height", b.Height}, {"windowState", b.WindowState}};
}

void from_json(const nlohmann::json& in, Bounds& b) {
  b = Bounds{.Left = in.value("left", 0),
             .Top = in.value("top", 0),
             .Width = in.value("width", 0),
             .Height = in.value("height", 0),
             .WindowState = in.value("windowState", std::string())};
}

}  // namespace tavora

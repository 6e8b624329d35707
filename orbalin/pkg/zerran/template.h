#pragma once
// The engine template and how the user's settings fill it: the server address and the user id
// are taken from the settings' JSON text by pattern and put in place of the template's two
// placeholder lines. The template is kept byte for byte (four-space indent, CR LF), since the
// substitutions look for those lines exactly.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orbalin::pkg::zerran {

inline constexpr std::string_view kAddressLine = R"("address": "__ADDRESS__",)";
inline constexpr std::string_view kIdLine = R"("id": "__ID__")";

// The settings as compact JSON with the keys of every object sorted: the text the patterns read.
std::string SettingsText(const nlohmann::ordered_json& settings);

// The template with its first address line replaced by the first `"address":.*?,` of the
// settings text and its first id line by the first `"id":".*?"`; a placeholder whose pattern
// finds nothing is removed.
std::string FillTemplate(std::string_view template_text, std::string_view settings_text);

}  // namespace orbalin::pkg::zerran

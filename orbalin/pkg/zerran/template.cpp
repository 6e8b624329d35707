#include "orbalin/pkg/zerran/template.h"

#include <re2/re2.h>

namespace orbalin::pkg::zerran {
namespace {

// The first match of `pattern` (one group around the whole) in `text`, or nothing.
std::string FirstMatch(const RE2& pattern, std::string_view text) {
  std::string match;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern, &match)) return {};
  return match;
}

void ReplaceFirst(std::string& text, std::string_view from, const std::string& to) {
  if (auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
}

}  // namespace

std::string SettingsText(const nlohmann::ordered_json& settings) {
  // nlohmann::json keeps objects in a sorted map, so a round trip through it sorts every level.
  return nlohmann::json::parse(settings.dump()).dump();
}

std::string FillTemplate(std::string_view template_text, std::string_view settings_text) {
  static const RE2 address(R"(("address":.*?,))");
  static const RE2 id(R"(("id":".*?"))");
  std::string filled(template_text);
  ReplaceFirst(filled, kAddressLine, FirstMatch(address, settings_text));
  ReplaceFirst(filled, kIdLine, FirstMatch(id, settings_text));
  return filled;
}

}  // namespace orbalin::pkg::zerran

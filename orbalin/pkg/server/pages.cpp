/*
 * Renders embedded Mustache templates by name. The first Render runs Parse, which indexes the raw
 * texts by template name, expands the includes from that index and stores the parsed results;
 * later calls only look up and render. The byte counts in a page are formatted by a function that
 * Render adds to the data.
 */
#include "orbalin/pkg/server/pages.h"

#include <charconv>

#include "orbalin/pkg/server/band_unit.h"

namespace orbalin::pkg::server {
namespace {

namespace mustache = kainjow::mustache;

// Drops the folders and everything from the first dot: "a/index.tmpl.html" gives "index".
std::string_view TemplateName(std::string_view path) {
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return path.substr(0, path.find('.'));
}

// Replaces each "{{> name}}" with that template's text; an unknown name is left for the parser,
// which renders it as nothing, as Mustache does.
std::string ExpandIncludes(std::string_view text, const std::map<std::string, std::string_view, std::less<>>& sources) {
  std::string out;
  for (;;) {
    auto open = text.find("{{>");
    if (open == std::string_view::npos) break;
    auto close = text.find("}}", open);
    // An unclosed tag ends the scan, and the remaining text is copied as it stands.
    if (close == std::string_view::npos) break;
    auto name = text.substr(open + 3, close - open - 3);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    out.append(text.substr(0, open));
    if (auto it = sources.find(name); it != sources.end()) {
      // Inserted text is not scanned again, so a template that includes itself cannot loop.
      out.append(it->second);
    } else {
      out.append(text.substr(open, close + 2 - open));
    }
    text.remove_prefix(close + 2);
  }
  out.append(text);
  return out;
}

// {{#bandUnit}}{{up}}{{/bandUnit}}: the byte count the section renders to, as bandUnit shows it.
std::string BandUnitSection(const std::string& text, const mustache::renderer& render) {
  const std::string rendered = render(text);
  std::int64_t bytes = 0;
  auto [end, ec] = std::from_chars(rendered.data(), rendered.data() + rendered.size(), bytes);
  // The whole text must be one number: "12 " or an empty section renders as nothing.
  if (ec != std::errc() || end != rendered.data() + rendered.size()) return {};
  return bandUnit(bytes);
}

}  // namespace

Pages::Pages(std::span<const embed::File> files) : files_(files) {}

void Pages::Parse() {
  std::map<std::string, std::string_view, std::less<>> sources;
  // When two files share a template name, emplace keeps the first in table order.
  for (const auto& f : files_) sources.emplace(std::string(TemplateName(f.path)), f.bytes);
  for (const auto& [name, text] : sources) {
    templates_.emplace(name, std::make_unique<mustache::mustache>(ExpandIncludes(text, sources)));
  }
}

Result<std::string> Pages::Render(std::string_view name, const PageData& data) {
  // Concurrent first calls wait here until Parse is done. The map does not change afterwards, so
  // the lookup below needs no lock.
  std::call_once(parsed_, [this] { Parse(); });
  auto it = templates_.find(name);
  if (it == templates_.end()) return unexpected("no template \"" + std::string(name) + "\"");
  // The caller's data is const, so the function is added to a copy.
  PageData with_functions = data;
  with_functions.set("bandUnit", mustache::lambda2{BandUnitSection});
  std::lock_guard lock(render_lock_);
  auto& page = *it->second;
  if (!page.is_valid()) return unexpected("template \"" + std::string(name) + "\": " + page.error_message());
  std::string text = page.render(with_functions);
  if (!page.is_valid()) return unexpected("template \"" + std::string(name) + "\": " + page.error_message());
  return text;
}

}  // namespace orbalin::pkg::server

/*
 * Looks a path up in the embedded static tree and pairs its bytes with a content type chosen by
 * the path's ending.
 */
#include "orbalin/pkg/server/static_files.h"

#include <array>
#include <utility>

namespace orbalin::pkg::server {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kContentTypes = {{
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".svg", "image/svg+xml"},
    {".html", "text/html; charset=utf-8"},
}};

std::string_view ContentTypeOf(std::string_view path) {
  // The comparison is case-sensitive: "js/bg.js" gets the JavaScript type, while "js/BG.JS" would
  // get the generic one below.
  for (auto [ext, type] : kContentTypes) {
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace

std::optional<StaticFile> FindStatic(std::string_view path) {
  auto bytes = embed::Find(StaticFiles(), path);
  if (!bytes) return std::nullopt;
  return StaticFile{*bytes, ContentTypeOf(path)};
}

}  // namespace orbalin::pkg::server

#pragma once
// The page assets served under "/static": stylesheets, the background script, images and the
// program icon, all embedded in the program.
#include <optional>
#include <span>
#include <string_view>

#include "orbalin/pkg/embed/embedded_files.h"

namespace orbalin::pkg::server {

struct StaticFile {
  std::string_view bytes;
  std::string_view content_type;
};

// The file at `path` under "/static" ("js/bg.js"), or nothing.
std::optional<StaticFile> FindStatic(std::string_view path);

// The embedded static tree; "favico.ico" is also the tray's icon.
std::span<const embed::File> StaticFiles();

}  // namespace orbalin::pkg::server

#pragma once
// Files put into the program at build time (cmake/ZerranEmbed.cmake): page templates, static
// files, the engine template and the geo data. Each set is a sorted table of paths and bytes that
// lives as long as the program.
#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

namespace orbalin::pkg::embed {

struct File {
  std::string_view path;  // relative to the set's folder, with "/" separators
  std::string_view bytes;
};

// The bytes of `path` in a set, or nothing.
inline std::optional<std::string_view> Find(std::span<const File> files, std::string_view path) {
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const File& f, std::string_view p) { return f.path < p; });
  if (it == files.end() || it->path != path) return std::nullopt;
  return it->bytes;
}

}  // namespace orbalin::pkg::embed

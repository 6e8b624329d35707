#pragma once
// Reading the source lists line by line, with the file and line number in every error.
#include <fstream>
#include <string>
#include <string_view>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/strings/ascii.h"

namespace zerran::tools::geodata {

inline constexpr common::errors::Origin NewError{"tools/geodata"};

// Calls `each(text)` for every line that is neither blank nor a comment, without its comment
// ("#" at the start or after white space) and surrounding space; the first error it returns stops the reading as "path:line: error".
template <typename F>
Result<void> ForEachLine(const std::string& path, F&& each) {
  std::ifstream in(path);
  if (!in) return unexpected(NewError("cannot open ", path));
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string_view text = line;
    // A comment may also follow an entry after white space: "10.0.0.0/8  # private use".
    for (auto hash = text.find('#'); hash != std::string_view::npos; hash = text.find('#', hash + 1)) {
      if (hash == 0 || common::strings::IsSpaceASCII(text[hash - 1])) {
        text = text.substr(0, hash);
        break;
      }
    }
    text = common::strings::TrimSpace(text);
    if (text.empty()) continue;
    if (auto r = each(text); !r) return unexpected(NewError(path, ":", number).Base(std::move(r.error())));
  }
  if (in.bad()) return unexpected(NewError("cannot read ", path));
  return {};
}

}  // namespace zerran::tools::geodata

#include "zerran-core/zerranstart/sources.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>

#include "zerran-core/zerranstart/url.h"

namespace zerran::zerranstart {
namespace {

Error SystemError(int code) { return Error(std::error_code(code, std::generic_category())); }

// Reads the stream to its end; a read failure gives the system's reason.
Result<std::string> ReadAll(std::FILE* f) {
  std::string out;
  std::array<char, 16384> chunk{};
  for (;;) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
    out.append(chunk.data(), n);
    if (n < chunk.size()) {
      if (std::ferror(f)) return unexpected(SystemError(errno != 0 ? errno : EIO));
      return out;
    }
  }
}

Result<std::string> ReadFile(const std::string& path) {
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return unexpected(NewError("failed to open file: ", path).Base(SystemError(errno)));
  errno = 0;
  auto text = ReadAll(f.get());
  if (!text) return unexpected(NewError("failed to read file: ", path).Base(std::move(text.error())));
  return text;
}

Result<std::string> ReadStdin() {
  // A former reader may have left the end-of-file mark; standard input can be read again after it.
  std::clearerr(stdin);
  errno = 0;
  auto text = ReadAll(stdin);
  if (!text) return unexpected(NewError("failed to read standard input").Base(std::move(text.error())));
  return text;
}

}  // namespace

Result<std::string> LoadSource(const std::string& source) {
  // A Windows drive ("C:\...") and "stdin:" have no "//" after the colon, so they are not URLs.
  if (HasURLScheme(source)) return FetchHTTPContent(source);
  if (source == "stdin:") return ReadStdin();
  return ReadFile(source);
}

}  // namespace zerran::zerranstart

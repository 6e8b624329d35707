/*
 * Resolves geo data file names to paths under one folder and reads whole files into memory.
 * GetAssetLocation reduces the name first and then joins it to the folder, which it asks for on
 * each call. ReadFile opens the path exactly as given, so callers pass it a finished path.
 */
#include "zerran-core/infra/conf/geodata/asset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "zerran-core/common/platform/env.h"
#include "zerran-core/common/serial/string.h"

namespace zerran::infra::conf::geodata {
namespace {

std::string ExecutableFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the working directory is used instead.
  if (ec) return ".";
  return exe.parent_path().string();
}

// "a/../../b/./c" -> "b/c": the name as a path rooted at the folder.
std::string RootedName(std::string_view name) {
  std::vector<std::string_view> parts;
  while (!name.empty()) {
    auto slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root there is nothing to remove and the ".." is simply dropped, so the result never
      // begins with a step upward.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(p);
  }
  return out;
}

Error SystemError(std::string_view op, const std::string& path, int err) {
  return Error({}, common::serial::Concat(op, " ", path, ": ", std::error_code(err, std::system_category()).message()));
}

}  // namespace

std::string AssetFolder() {
  // A variable set to nothing counts as not set.
  if (auto v = common::platform::EnvFlag("zerran.location.asset"); v && !v->empty()) return *v;
  return ExecutableFolder();
}

std::string GetAssetLocation(std::string_view file) {
  std::string folder = AssetFolder();
  std::string name = RootedName(file);
  // A name such as "." or "a/.." reduces to nothing and gives the folder itself.
  if (name.empty()) return folder;
  if (folder.empty()) return name;
  if (folder.back() != '/') folder.push_back('/');
  return folder + name;
}

Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(SystemError("open", path, errno));
  std::string out;
  // Sized once, so that a large file is not copied while the buffer grows.
  struct stat st {};
  // The size is only a hint. If fstat fails or reports 0, the loop below still reads to the end of
  // the file.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal before it delivered data is repeated.
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return unexpected(SystemError("read", path, err));
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace zerran::infra::conf::geodata

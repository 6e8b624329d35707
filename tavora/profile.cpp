/*
 * Prepares the browser's profile on disk before launch. MakeProfileFolder creates a uniquely named
 * temporary folder, and profill takes that or a caller's folder and adds the preferences file
 * where none exists. Failures come back as Result errors carrying the system's message, and
 * existing preferences are never overwritten.
 */
#include "tavora/profile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace tavora {
namespace fs = std::filesystem;

const std::string_view Preferences =
    R"({"credentials_enable_autofill_passwords": false,"credentials_enable_autosignin": false,)"
    R"("credentials_enable_passwordreveal": false,"credentials_enable_service": false})";

namespace {

// A profile holds the session's cookies: folders and files are this user's only.
constexpr fs::perms kFolderMode = fs::perms::owner_all;
constexpr mode_t kFileMode = 0600;

Result<void> WriteNewFile(const fs::path& file, std::string_view text) {
  // O_EXCL makes the open fail if the file has appeared since the caller looked, so another
  // writer's preferences are not truncated.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd < 0) return Fail("failed to create " + file.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from `done`; an interrupted call is
  // simply repeated.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close can change errno, so the write's code is saved first.
      int code = errno;
      ::close(fd);
      return Fail("failed to write " + file.string() + ": " + std::strerror(code));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) return Fail("failed to write " + file.string() + ": " + std::strerror(errno));
  return {};
}

}  // namespace

Result<fs::path> MakeProfileFolder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return Fail("no temporary folder for the browser profile: " + ec.message());
  std::string pattern = (base / "tavoraXXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated copy
  // of the pattern.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    return Fail("failed to create the browser profile folder in " + base.string() + ": " + std::strerror(errno));
  }
  return fs::path(name.data());
}

Result<void> profill(const fs::path& folder) {
  std::error_code ec;
  auto status = fs::status(folder, ec);
  // A missing folder can also set `ec`; that one error is let through so the folder can be created
  // below.
  if (ec && ec != std::errc::no_such_file_or_directory) return Fail("profile folder " + folder.string() + ": " + ec.message());
  if (!fs::exists(status)) {
    // False without an error means the folder appeared after the check, which is accepted. Only
    // the last path component is created, so the parent must exist.
    if (!fs::create_directory(folder, ec) && ec) return Fail("failed to create " + folder.string() + ": " + ec.message());
    fs::permissions(folder, kFolderMode, ec);
  } else if (!fs::is_directory(status)) {
    return {};
  }
  const fs::path preferences = folder / "Default" / "Preferences";
  // Only a missing file is filled in; one that exists, or cannot be looked at, is left alone.
  bool present = fs::exists(preferences, ec);
  if (present || ec || Preferences.empty()) return {};
  const fs::path default_folder = folder / "Default";
  if (!fs::create_directory(default_folder, ec)) {
    return Fail("failed to create " + default_folder.string() + ": " + (ec ? ec.message() : "it exists"));
  }
  fs::permissions(default_folder, kFolderMode, ec);
  return WriteNewFile(preferences, Preferences);
}

}  // namespace tavora

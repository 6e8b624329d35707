/*
 * Walks the entries of a geo file and returns the raw bytes of the first one with the wanted code.
 * ScanEntry opens the file and takes its size, Scanner::Find reads each entry's head through a
 * buffered stream and skips the body, and ReadEntry fetches the match by its offset. Apart from a
 * failed open, errors carry a ScanErrc code in the category defined here, which callers can test
 * for.
 */
#include "zerran-core/infra/conf/geodata/scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>

#include "zerran-core/infra/conf/geodata/errors.h"
#include "zerran-core/common/strings/ascii.h"

namespace zerran::infra::conf::geodata {
namespace {

namespace io = google::protobuf::io;

class ScanCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "geodata scan"; }
  std::string message(int value) const override {
    switch (static_cast<ScanErrc>(value)) {
      case ScanErrc::code_not_found: return "code not found";
      case ScanErrc::failed_to_read_bytes: return "failed to read bytes";
      case ScanErrc::failed_to_read_expected_len: return "failed to read expected length of bytes";
      case ScanErrc::invalid_geodata_file: return "invalid geodata file";
      case ScanErrc::invalid_varint_length: return "invalid geodata varint length";
    }
    return "unknown scan error";
  }
};

// Protobuf tag byte: field number 1 shifted left by 3, plus wire type 2 (length-delimited), makes
// 0x0A.
constexpr std::uint8_t kLengthDelimitedField1 = 0x0A;

class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The scan proper, over an open file of `size` bytes.
class Scanner {
 public:
  Scanner(int fd, std::int64_t size) : fd_(fd), size_(size), raw_(fd), in_(&raw_) {}

  Result<std::string> Find(std::string_view code) {
    for (;;) {
      std::uint8_t tag = 0;
      if (!in_.ReadRaw(&tag, 1)) return Fail(ScanErrc::code_not_found);
      if (tag != kLengthDelimitedField1) return Fail(ScanErrc::invalid_geodata_file);
      std::uint32_t entry_len = 0;
      if (!in_.ReadVarint32(&entry_len)) return Fail(ScanErrc::invalid_varint_length);
      // For the bytes 0A 10 0A 02 43 4E ("CN"), content_start is 2 and entry_len 16. The code ends
      // at 6, so the skip below covers 12 bytes and the next entry starts at 18.
      const int content_start = in_.CurrentPosition();
      // Checked against the file before anything is sized by it, so that a damaged length
      // cannot make us reserve memory the file could never fill.
      if (entry_len > size_ - content_start) return Fail(ScanErrc::failed_to_read_expected_len);

      // From here reads stop at the entry's end, so an entry of no bytes, or a code that runs past
      // its entry, fails instead of eating into the next one.
      const auto limit = in_.PushLimit(static_cast<int>(entry_len));
      if (!in_.ReadRaw(&tag, 1)) return Fail(ScanErrc::failed_to_read_expected_len);
      if (tag != kLengthDelimitedField1) return Fail(ScanErrc::invalid_geodata_file);
      std::uint32_t code_len = 0;
      if (!in_.ReadVarint32(&code_len) || code_len > entry_len) return Fail(ScanErrc::invalid_varint_length);
      std::string entry_code;
      if (!in_.ReadString(&entry_code, static_cast<int>(code_len))) return Fail(ScanErrc::failed_to_read_expected_len);

      if (common::strings::EqualFold(entry_code, code)) return ReadEntry(content_start, entry_len);
      // Skip first, then pop: BytesUntilLimit needs the entry's limit. Were the limit left in
      // place, the next tag read would fail and look like the end of the file.
      if (!in_.Skip(in_.BytesUntilLimit())) return Fail(ScanErrc::failed_to_read_expected_len);
      in_.PopLimit(limit);
    }
  }

 private:
  // Reads the entry again from its first byte: the scan has consumed its head already.
  Result<std::string> ReadEntry(int offset, std::uint32_t len) {
    std::string entry(len, '\0');
    std::size_t done = 0;
    // pread may return less than asked: if 6 of 10 bytes arrive, the next call asks for 4 at
    // offset + 6. It takes its own offset, so the stream's read-ahead doesn't matter.
    while (done < len) {
      const ssize_t n = ::pread(fd_, entry.data() + done, len - done, offset + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return unexpected(Error(make_error_code(ScanErrc::failed_to_read_bytes)));
      if (n == 0) return unexpected(Error(make_error_code(ScanErrc::failed_to_read_expected_len)));
      done += static_cast<std::size_t>(n);
    }
    return entry;
  }

  // A read error of the file wins over what the stream made of it.
  Result<std::string> Fail(ScanErrc why) {
    if (raw_.GetErrno() != 0) why = ScanErrc::failed_to_read_bytes;
    return unexpected(Error(make_error_code(why)));
  }

  int fd_;
  std::int64_t size_;
  // Declared before in_, which reads through it and so must be built after it and destroyed first.
  io::FileInputStream raw_;
  io::CodedInputStream in_;
};

}  // namespace

const std::error_category& ScanCategory() {
  // A single object, since error categories are compared by address.
  static const ScanCategoryImpl category;
  return category;
}

Result<std::string> ScanEntry(const std::string& path, std::string_view code) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const std::error_code ec(errno, std::system_category());
    return unexpected(NewError("failed to open file: ", path).Base(Error({}, common::serial::Concat("open ", path, ": ", ec.message()))));
  }
  // Closes the descriptor on each return below; the stream leaves that to its owner.
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unexpected(Error(make_error_code(ScanErrc::failed_to_read_bytes)));
  Scanner scanner(fd, st.st_size);
  return scanner.Find(code);
}

}  // namespace zerran::infra::conf::geodata

/*
 * Walks a TLS ClientHello to find the host name it asks for. SniffTLS checks the record header and
 * waits for the full record, ReadClientHello skips the fields before the extensions, and
 * ReadServerName reads the matching extension. The span is narrowed past what has been read, so a
 * size check must come before the access or subspan that relies on it.
 */
#include "zerran-core/common/protocol/tls/sniff.h"

namespace zerran::common::protocol::tls {
namespace {

inline constexpr errors::Origin NewError{"common/protocol/tls"};

constexpr std::uint8_t kHandshake = 22;
constexpr std::uint8_t kMajorVersion = 3;
constexpr std::uint16_t kExtensionServerName = 0;
constexpr std::uint8_t kNameTypeHost = 0;

Error ErrNoClue() { return errors::Sentinel(errors::Errc::no_clue); }
Error ErrNotTLS() { return NewError("not TLS header"); }
Error ErrNotClientHello() { return NewError("not client hello"); }

// Big-endian: bytes 1 and 2 give 258. The caller must have checked that two bytes are there.
std::uint16_t U16(std::span<const std::uint8_t> b) {
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

// The first host name of a server-name extension body.
Result<std::string> ReadServerName(std::span<const std::uint8_t> d) {
  if (d.size() < 2) return unexpected(ErrNotClientHello());
  const std::size_t names_len = U16(d);
  d = d.subspan(2);
  // The list must fill the extension exactly; leftover or missing bytes make it malformed.
  if (d.size() != names_len) return unexpected(ErrNotClientHello());
  while (!d.empty()) {
    if (d.size() < 3) return unexpected(ErrNotClientHello());
    const std::uint8_t name_type = d[0];
    const std::size_t name_len = U16(d.subspan(1));
    d = d.subspan(3);
    if (d.size() < name_len) return unexpected(ErrNotClientHello());
    if (name_type == kNameTypeHost) {
      std::string name(reinterpret_cast<const char*>(d.data()), name_len);
      // A host name has at least one byte and no trailing dot; anything else would become a
      // bogus routing target.
      if (name.empty() || name.back() == '.') return unexpected(ErrNotClientHello());
      return name;
    }
    d = d.subspan(name_len);
  }
  // Empty means no entry of host type was found. An empty host name is an error above, so the
  // caller can tell the two apart.
  return std::string();
}

}  // namespace

Result<void> ReadClientHello(std::span<const std::uint8_t> data, SniffHeader& header) {
  // type (1), length (3), version (2), random (32), then the session id with its length byte.
  if (data.size() < 42) return unexpected(ErrNoClue());
  // Offset 38 is 1 + 3 + 2 + 32. A 32-byte session id puts the cipher suites at offset 71.
  const std::size_t session_id_len = data[38];
  if (session_id_len > 32 || data.size() < 39 + session_id_len) return unexpected(ErrNoClue());
  data = data.subspan(39 + session_id_len);

  if (data.size() < 2) return unexpected(ErrNoClue());
  // Cipher suites are 16-bit numbers, so their length is even.
  const std::size_t cipher_suites_len = U16(data);
  if (cipher_suites_len % 2 == 1 || data.size() < 2 + cipher_suites_len) return unexpected(ErrNotClientHello());
  data = data.subspan(2 + cipher_suites_len);

  if (data.empty()) return unexpected(ErrNoClue());
  const std::size_t compression_methods_len = data[0];
  if (data.size() < 1 + compression_methods_len) return unexpected(ErrNoClue());
  data = data.subspan(1 + compression_methods_len);

  if (data.size() < 2) return unexpected(ErrNotClientHello());
  const std::size_t extensions_len = U16(data);
  data = data.subspan(2);
  // The extensions must end where the span ends, which is why SniffTLS cuts the span to the
  // record.
  if (extensions_len != data.size()) return unexpected(ErrNotClientHello());

  while (!data.empty()) {
    if (data.size() < 4) return unexpected(ErrNotClientHello());
    const std::uint16_t extension = U16(data);
    const std::size_t length = U16(data.subspan(2));
    data = data.subspan(4);
    if (data.size() < length) return unexpected(ErrNotClientHello());
    if (extension == kExtensionServerName) {
      auto name = ReadServerName(data.first(length));
      if (!name) return unexpected(std::move(name.error()));
      if (!name->empty()) {
        // The first name found ends the walk; later extensions are not examined.
        header.domain = std::move(*name);
        return {};
      }
    }
    data = data.subspan(length);
  }
  // Also reached by a well-formed ClientHello that carries no server name.
  return unexpected(ErrNotTLS());
}

Result<SniffHeader> SniffTLS(std::span<const std::uint8_t> payload) {
  if (payload.size() < 5) return unexpected(ErrNoClue());
  if (payload[0] != kHandshake || payload[1] != kMajorVersion) return unexpected(ErrNotTLS());
  // Length bytes 2 and 0 mean 512, so 517 payload bytes must have arrived before parsing starts.
  const std::size_t record_len = U16(payload.subspan(3));
  if (payload.size() < 5 + record_len) return unexpected(ErrNoClue());
  SniffHeader header;
  if (auto r = ReadClientHello(payload.subspan(5, record_len), header); !r) return unexpected(std::move(r.error()));
  return header;
}

}  // namespace zerran::common::protocol::tls

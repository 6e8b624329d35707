#pragma once
// Finding one entry of a geo data file on the wire, without decoding the others.
//
// Both files are one list message whose field 1 repeats the entries, and every entry writes its
// code (field 1) first, so an entry starts with 0x0A, the entry length, 0x0A, the code length and
// the code. The scan reads those few bytes of each entry and skips over the rest.
#include <string>
#include <string_view>
#include <system_error>

#include "zerran-core/common/errors/errors.h"

namespace zerran::infra::conf::geodata {

// Why a scan gave up; the memory-conservative loader then falls back to decoding the whole file.
enum class ScanErrc {
  code_not_found = 1,          // "code not found": end of file reached
  failed_to_read_bytes,        // "failed to read bytes": a read error
  failed_to_read_expected_len, // "failed to read expected length of bytes": a short read
  invalid_geodata_file,        // "invalid geodata file": another byte where 0x0A belongs
  invalid_varint_length,       // "invalid geodata varint length"
};
const std::error_category& ScanCategory();
inline std::error_code make_error_code(ScanErrc e) { return {static_cast<int>(e), ScanCategory()}; }

// The serialised content of the first entry whose code equals `code` ignoring case. Failures:
// "failed to open file: " + path (with the open error), or an error carrying a ScanErrc code.
Result<std::string> ScanEntry(const std::string& path, std::string_view code);

}  // namespace zerran::infra::conf::geodata

template <>
struct std::is_error_code_enum<zerran::infra::conf::geodata::ScanErrc> : std::true_type {};

/*
 * Loads one entry of a geo file at a time and caches its serialised bytes. Load looks in the cache
 * and on a miss asks FindEntry, which scans the file and decodes all of it when the scan fails;
 * the bytes are then decoded afresh for the caller. IPKind and SiteKind supply the message types
 * and the miss error. Released runs once Load has returned, trims the heap and wraps failures.
 */
#include "zerran-core/infra/conf/geodata/memconservative.h"

#include <malloc.h>

#include "zerran-core/infra/conf/geodata/asset.h"
#include "zerran-core/infra/conf/geodata/decode.h"
#include "zerran-core/infra/conf/geodata/errors.h"
#include "zerran-core/infra/conf/geodata/scan.h"
#include "zerran-core/common/strings/ascii.h"

namespace zerran::infra::conf::geodata {
namespace {

// What differs between the two files.
struct IPKind {
  using List = router::GeoIPList;
  using Entry = router::GeoIP;
  // Empties the entry, which is fine because Load passes a message it has just decoded; the cached
  // bytes stay whole.
  static CIDRList Take(Entry& e) { return std::move(*e.mutable_cidr()); }
  static Error NotFound(std::string_view code, std::string_view file) {
    return NewError("country code ", code, " not found in ", file);
  }
};

struct SiteKind {
  using List = router::GeoSiteList;
  using Entry = router::GeoSite;
  static DomainList Take(Entry& e) { return std::move(*e.mutable_domain()); }
  static Error NotFound(std::string_view code, std::string_view file) {
    return NewError("list ", code, " not found in ", file);
  }
};

// A file that can't be opened carries no scan code, so FindEntry returns that error at once
// instead of reading the file a second time.
bool IsScanFailure(const Error& err) {
  return err.Code().category() == ScanCategory();
}

// The serialised entry: from the scan, or from decoding the whole file when the scan gave up.
template <typename Kind>
Result<std::string> FindEntry(const std::string& path, std::string_view file, std::string_view code) {
  auto scanned = ScanEntry(path, code);
  if (scanned || !IsScanFailure(scanned.error())) return scanned;

  auto bytes = ReadFile(path);
  if (!bytes) return unexpected(NewError("failed to open file: ", path).Base(std::move(bytes.error())));
  typename Kind::List list;
  auto decoded = DecodeMessage(*bytes, list);
  // Frees the raw file before the matching entry is serialised again, which keeps the memory peak
  // down.
  std::string().swap(*bytes);
  if (!decoded) return unexpected(std::move(decoded.error()));
  for (const auto& entry : list.entry()) {
    if (common::strings::EqualFold(entry.country_code(), code)) return entry.SerializeAsString();
  }
  return unexpected(Kind::NotFound(code, file));
}

template <typename Kind>
auto Load(std::mutex& mu, std::unordered_map<std::string, std::string>& cache, std::string_view file,
          std::string_view code) -> Result<decltype(Kind::Take(std::declval<typename Kind::Entry&>()))> {
  const std::string path = GetAssetLocation(file);
  // Lower-casing lets "CN" and "cn" share one cached entry.
  const std::string key = common::strings::ToLower(path + ":" + std::string(code));

  // One load at a time: the cache is filled and read under the lock.
  std::lock_guard lock(mu);
  auto it = cache.find(key);
  if (it == cache.end()) {
    auto found = FindEntry<Kind>(path, file, code);
    // A failed search isn't cached: the next request for the same code reads the file again.
    if (!found) return unexpected(std::move(found.error()));
    it = cache.emplace(key, std::move(*found)).first;
  }
  const std::string& bytes = it->second;
  typename Kind::Entry entry;
  if (auto r = DecodeMessage(bytes, entry); !r) return unexpected(std::move(r.error()));
  return Kind::Take(entry);
}

// Hands the memory freed by a load back to the system at once instead of keeping it in the heap.
template <typename T>
Result<T> Released(Result<T> r, std::string_view file) {
  ::malloc_trim(0);
  if (!r) return unexpected(NewError("failed to decode geodata file: ", file).Base(std::move(r.error())));
  return r;
}

}  // namespace

// Both load methods take mu_, so IP and site loads wait for each other. The caches are separate
// because the key doesn't tell the two kinds apart.
Result<CIDRList> MemConservativeLoader::LoadIP(std::string_view file, std::string_view code) {
  return Released(Load<IPKind>(mu_, ip_cache_, file, code), file);
}

Result<DomainList> MemConservativeLoader::LoadSite(std::string_view file, std::string_view list) {
  return Released(Load<SiteKind>(mu_, site_cache_, file, list), file);
}

}  // namespace zerran::infra::conf::geodata

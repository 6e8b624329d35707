/*
 * Answers each request by reading and decoding the whole file, then taking the first entry whose
 * code matches, ignoring case. ReadList does the reading for both methods, which differ in the
 * message type, the list they hand over and the error for a miss.
 */
#include "zerran-core/infra/conf/geodata/standard.h"

#include "zerran-core/infra/conf/geodata/asset.h"
#include "zerran-core/infra/conf/geodata/decode.h"
#include "zerran-core/infra/conf/geodata/errors.h"
#include "zerran-core/common/strings/ascii.h"

namespace zerran::infra::conf::geodata {
namespace {

// Read errors are wrapped with the file name as given, not the resolved path; decode errors pass
// through unchanged.
template <typename ListMessage>
Result<ListMessage> ReadList(std::string_view file) {
  auto bytes = ReadFile(GetAssetLocation(file));
  if (!bytes) return unexpected(NewError("failed to open file: ", file).Base(std::move(bytes.error())));
  ListMessage list;
  if (auto r = DecodeMessage(*bytes, list); !r) return unexpected(std::move(r.error()));
  return list;
}

}  // namespace

Result<CIDRList> StandardLoader::LoadIP(std::string_view file, std::string_view code) {
  auto list = ReadList<router::GeoIPList>(file);
  if (!list) return unexpected(std::move(list.error()));
  for (auto& entry : *list->mutable_entry()) {
    // Moved, not copied: the decoded list is local to this call, so nothing else sees the emptied
    // entry.
    if (common::strings::EqualFold(entry.country_code(), code)) return std::move(*entry.mutable_cidr());
  }
  return unexpected(NewError("country not found in ", file, ": ", code));
}

Result<DomainList> StandardLoader::LoadSite(std::string_view file, std::string_view list_name) {
  auto list = ReadList<router::GeoSiteList>(file);
  if (!list) return unexpected(std::move(list.error()));
  for (auto& entry : *list->mutable_entry()) {
    if (common::strings::EqualFold(entry.country_code(), list_name)) return std::move(*entry.mutable_domain());
  }
  return unexpected(NewError("list not found in ", file, ": ", list_name));
}

}  // namespace zerran::infra::conf::geodata

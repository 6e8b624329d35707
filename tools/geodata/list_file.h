#pragma once
// Plain text lists for the geo data files.
//
// Domain lists: one domain per line; "#" starts a comment line; blank lines are skipped. A line may
// start with a kind ("domain:" the domain and its subdomains (the default), "full:", "keyword:",
// "regexp:") and may end with attributes, each written " @name".
// IP lists: one address or CIDR per line ("10.0.0.0/8", "::1"), comments as above.
#include <string>
#include <string_view>
#include <vector>

#include "zerran-core/app/router/config.pb.h"
#include "zerran-core/common/errors/errors.h"

namespace zerran::tools::geodata {

namespace router = ::zerran::core::app::router;

// A named list given on the command line as NAME=FILE.
struct NamedFile {
  std::string name;
  std::string path;
};
Result<NamedFile> ParseNamedFile(std::string_view arg);

Result<router::Domain> ParseDomainLine(std::string_view line);
Result<router::GeoSite> ReadSiteList(const NamedFile& file);
Result<router::GeoIP> ReadIPList(const NamedFile& file);

// The lists in the given order, codes upper-cased as the data files write them.
Result<router::GeoSiteList> BuildSiteFile(const std::vector<NamedFile>& files);
Result<router::GeoIPList> BuildIPFile(const std::vector<NamedFile>& files);

// Writes through a temporary file renamed into place, so that a reader never sees half a file.
Result<void> WriteMessage(const std::string& path, const google::protobuf::MessageLite& message);

}  // namespace zerran::tools::geodata

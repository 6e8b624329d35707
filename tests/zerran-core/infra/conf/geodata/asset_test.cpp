// Where data files are looked for.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/geodata_files.h"
#include "zerran-core/infra/conf/geodata/asset.h"

namespace zerran::infra::conf::geodata {
namespace {

using zerran::testing::ScopedEnv;

// The blocks follow the lookup order: the dotted name wins when both are set, the normalised one
// counts when the dotted one is unset, and with neither the folder of the running program is used.
TEST(AssetLocation, FolderFromTheEnvironment) {
  {
    ScopedEnv dotted("zerran.location.asset", "/data/geo");
    ScopedEnv normalised("ZERRAN_LOCATION_ASSET", "/other");
    EXPECT_EQ(GetAssetLocation("geoip.dat"), "/data/geo/geoip.dat");
  }
  {
    ScopedEnv dotted("zerran.location.asset", std::nullopt);
    // The trailing slash must not be doubled when the name is joined on.
    ScopedEnv normalised("ZERRAN_LOCATION_ASSET", "/other/");
    EXPECT_EQ(GetAssetLocation("geoip.dat"), "/other/geoip.dat");
  }
  {
    ScopedEnv dotted("zerran.location.asset", std::nullopt);
    ScopedEnv normalised("ZERRAN_LOCATION_ASSET", std::nullopt);
    // On Linux this link points to the running binary, so the expected folder holds wherever the
    // test is built.
    const auto exe_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    EXPECT_EQ(GetAssetLocation("geoip.dat"), exe_dir + "/geoip.dat");
  }
}

TEST(AssetLocation, NamesStayInsideTheFolder) {
  ScopedEnv dotted("zerran.location.asset", "/data/geo");
  // Names resolve as if the asset folder were the root: a leading slash is dropped and .. cannot
  // climb above it, so ../../etc/passwd ends up as etc/passwd under /data/geo.
  const std::pair<const char*, const char*> cases[] = {
      {"sub/x.dat", "/data/geo/sub/x.dat"},
      {"../x.dat", "/data/geo/x.dat"},
      {"../../etc/passwd", "/data/geo/etc/passwd"},
      {"/etc/passwd", "/data/geo/etc/passwd"},
      {"a/./b/../c.dat", "/data/geo/a/c.dat"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(GetAssetLocation(name), want) << name;
}

TEST(AssetLocation, ReadFileReportsTheSystemError) {
  auto r = ReadFile("/nonexistent-dir/x.dat");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "open /nonexistent-dir/x.dat: No such file or directory");
}

}  // namespace
}  // namespace zerran::infra::conf::geodata

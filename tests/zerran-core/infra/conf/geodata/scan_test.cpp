// The wire scan over well-formed and damaged files: each way of giving up has its own code.
#include <gtest/gtest.h>

#include <string>

#include "support/geodata_files.h"
#include "zerran-core/infra/conf/geodata/scan.h"

namespace zerran::infra::conf::geodata {
namespace {

namespace router = ::zerran::core::app::router;
using zerran::testing::GeoSiteBytes;
using zerran::testing::MakeDomain;
using zerran::testing::TempAssetDir;

TEST(ScanEntry, FindsTheEntryBytes) {
  TempAssetDir dir;
  // The wanted entry is tried in first, middle and last place. Reaching LONG or Z means skipping
  // the entries before it by their lengths, so a misread two-byte length would break those
  // lookups.
  router::GeoSiteList list;
  for (const char* code : {"A", "LONG", "Z"}) {
    auto* e = list.add_entry();
    e->set_country_code(code);
    // Over 127 bytes, so that entry lengths take two varint bytes.
    for (int i = 0; i < 40; ++i) *e->add_domain() = MakeDomain(router::Domain::Full, std::string(code) + std::to_string(i));
  }
  dir.WriteBytes("g.dat", list.SerializeAsString());
  for (int i = 0; i < list.entry_size(); ++i) {
    auto found = ScanEntry(dir.File("g.dat"), list.entry(i).country_code());
    ASSERT_TRUE(found) << found.error().Text();
    // The result is the entry's own message bytes, without the tag and length that precede it in
    // the file.
    EXPECT_EQ(*found, list.entry(i).SerializeAsString());
  }
  auto lower = ScanEntry(dir.File("g.dat"), "long");
  ASSERT_TRUE(lower);
  // Case is ignored only for the match; the bytes returned still hold the code as stored, LONG.
  EXPECT_EQ(*lower, list.entry(1).SerializeAsString());
}

TEST(ScanEntry, GivesUpWithItsReason) {
  struct Case {
    const char* name;
    std::string bytes;
    ScanErrc want;
    const char* text;
  };
  const std::string good = GeoSiteBytes({{"CN", {MakeDomain(router::Domain::Full, "a")}}});
  // An entry must begin with its code, so one starting with 0x10 is refused. A lone 0xff promises
  // another varint byte that never comes. A code of five bytes cannot fit an entry of three, and
  // an entry of 16 bytes fails when four are left in the file. The explicit lengths keep zero
  // bytes in the strings.
  const Case cases[] = {
      {"empty file", "", ScanErrc::code_not_found, "code not found"},
      {"only other codes", good, ScanErrc::code_not_found, "code not found"},
      {"wrong top-level tag", "\x12\x02\x0a\x00", ScanErrc::invalid_geodata_file, "invalid geodata file"},
      {"code not first", std::string("\x0a\x02\x10\x01", 4), ScanErrc::invalid_geodata_file, "invalid geodata file"},
      {"broken entry varint", "\x0a\xff", ScanErrc::invalid_varint_length, "invalid geodata varint length"},
      {"code longer than entry", std::string("\x0a\x03\x0a\x05X", 5), ScanErrc::invalid_varint_length,
       "invalid geodata varint length"},
      {"entry past end of file", std::string("\x0a\x10\x0a\x02XX", 6), ScanErrc::failed_to_read_expected_len,
       "failed to read expected length of bytes"},
      {"empty entry", std::string("\x0a\x00", 2), ScanErrc::failed_to_read_expected_len,
       "failed to read expected length of bytes"},
  };
  TempAssetDir dir;
  for (const auto& c : cases) {
    dir.WriteBytes("bad.dat", c.bytes);
    // None of the files contains US, so a success would be wrong in each case.
    auto r = ScanEntry(dir.File("bad.dat"), "US");
    ASSERT_FALSE(r) << c.name;
    // Comparing error codes checks the category as well as the value, so a system error with the
    // same number would not pass.
    EXPECT_EQ(r.error().Code(), make_error_code(c.want)) << c.name << ": " << r.error().Text();
    EXPECT_EQ(r.error().Message(), c.text) << c.name;
  }
}

TEST(ScanEntry, MissingFile) {
  TempAssetDir dir;
  auto r = ScanEntry(dir.File("none.dat"), "CN");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "failed to open file: " + dir.File("none.dat"));
  // A file that cannot be opened keeps a code from outside the scan's category, which lets a
  // caller tell it from damaged content.
  EXPECT_NE(r.error().Code().category(), ScanCategory());
}

}  // namespace
}  // namespace zerran::infra::conf::geodata

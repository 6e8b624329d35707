/*
 * Parses UUID texts into bytes and prints them back. Several spellings are accepted, but they all
 * print in one form, lower case with four dashes. Rejected texts are checked by their whole error
 * message.
 */
#include "zerran-core/common/uuid/uuid.h"

#include <gtest/gtest.h>

namespace zerran::common::uuid {
namespace {

// All sixteen bytes differ, so a skipped, repeated or swapped group would show in the comparison.
const std::array<std::uint8_t, 16> kBytes = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                             0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

TEST(ParseString, AcceptedForms) {
  const char* texts[] = {
      "01234567-89ab-cdef-fedc-ba9876543210",
      "01234567-89AB-CDEF-FEDC-BA9876543210",
      "0123456789abcdeffedcba9876543210",
      "01234567-89abcdef-fedcba9876543210",            // a dash before a group is optional
      "01234567-89ab-cdef-fedc-ba9876543210trailing",  // text after the fifth group is ignored
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto id = ParseString(text);
    ASSERT_TRUE(id.has_value()) << id.error().Text();
    EXPECT_EQ(id->Bytes(), kBytes);
    EXPECT_EQ(id->String(), "01234567-89ab-cdef-fedc-ba9876543210");
  }
}

TEST(ParseString, Rejections) {
  // Two kinds of failure: a text of the wrong length is quoted whole, a bad digit is named alone.
  // The first row has 31 characters, one short of the minimum. The third has 32, but four of them
  // are dashes, which leaves 8 digits for a last group of 12.
  const std::pair<std::string, std::string> cases[] = {
      {"0123456789abcdeffedcba987654321", "common/uuid: invalid UUID: 0123456789abcdeffedcba987654321"},
      {"", "common/uuid: invalid UUID: "},
      // 32 characters, but the dashes leave too few digits for the last group.
      {"01234567-89ab-cdef-fedc-ba987654", "common/uuid: invalid UUID: 01234567-89ab-cdef-fedc-ba987654"},
      {"0123456g-89ab-cdef-fedc-ba9876543210", "common/uuid: invalid hexadecimal byte: 'g'"},
      {"01234567-89ab-cdef-fedc-ba98765432 0", "common/uuid: invalid hexadecimal byte: ' '"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto id = ParseString(text);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().Text(), want);
  }
}

TEST(UUID, NewDrawsFreshBytes) {
  const UUID a = New();
  const UUID b = New();
  EXPECT_NE(a, b);
  // A generated value must also survive the way through its text form.
  EXPECT_EQ(ParseString(a.String())->Bytes(), a.Bytes());
}

}  // namespace
}  // namespace zerran::common::uuid

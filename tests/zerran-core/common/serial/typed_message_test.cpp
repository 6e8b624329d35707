/*
 * Checks that a message packed under its full type name can be rebuilt from that name and its
 * bytes, that unknown names and broken bytes give an error, and that Concat joins values of mixed
 * types.
 */
#include "zerran-core/common/serial/typed_message.h"

#include <gtest/gtest.h>

#include "zerran-core/app/log/config.pb.h"

namespace zerran::common::serial {
namespace {

TEST(TypedMessage, RoundTripsByFullName) {
  core::app::log::Config c;
  c.set_error_log_path("/tmp/x");
  c.set_error_log_level(core::common::log::Warning);
  auto typed = ToTypedMessage(&c);
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->type(), "zerran.core.app.log.Config");
  auto back = GetInstance(*typed);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ((*back)->SerializeAsString(), c.SerializeAsString());
  EXPECT_FALSE(ToTypedMessage(nullptr));
}

TEST(TypedMessage, Failures) {
  auto unknown = GetInstance("zerran.core.NoSuch");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "Serial: Unknown type: zerran.core.NoSuch");

  TypedMessage garbage;
  garbage.set_type("zerran.core.app.log.Config");
  // The type name resolves, so the failure comes from parsing: each 0xff byte announces a further
  // byte, and the first tag never ends.
  garbage.set_value("\xff\xff\xff");
  EXPECT_FALSE(GetInstance(garbage));
}

TEST(SerialString, Concat) {
  struct WithString {
    std::string String() const { return "S"; }
  };
  // 'c' must come out as a letter and not as the number 99.
  EXPECT_EQ(Concat("a", 1, -2, 'c', std::string("d"), WithString{}, 3u), "a1-2cdS3");
}

}  // namespace
}  // namespace zerran::common::serial

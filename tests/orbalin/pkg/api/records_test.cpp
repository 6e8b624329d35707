/*
 * Pins the JSON text of the records exchanged with the service, in both directions. Encoding is
 * compared byte for byte, since key order and escaping are part of what is checked, and decoding
 * is driven with partial, malformed and wrongly typed input to fix the error texts.
 */
#include "orbalin/pkg/api/records.h"

#include <gtest/gtest.h>

namespace orbalin::pkg::api {
namespace {

TEST(Records, TheUserRecordKeepsItsKeysInFieldOrderAndComesBackWhole) {
  LoginResponse user{.ID = 12,
                     .Token = "t0k",
                     .Zerran = {{"port", 12458}, {"id", "u-u-i-d"}, {"address", "10.0.0.1"}},
                     .IsActive = true,
                     .PCExpireAt = "2030-01-31",
                     .Username = "张三"};
  const auto text = ToJSON(user);
  // The record's own keys follow field order, but the nested object comes out sorted: port, id,
  // address went in, and address, id, port come out.
  EXPECT_EQ(text,
            R"({"id":12,"token":"t0k","zerran":{"address":"10.0.0.1","id":"u-u-i-d","port":12458},)"
            R"("pc_status":true,"pc_expireAt":"2030-01-31","username":"张三"})");
  LoginResponse back;
  ASSERT_TRUE(FromJSON(text, back));
  // Encoding the decoded record again compares all the encoded fields at once, without needing an
  // equality operator.
  EXPECT_EQ(ToJSON(back), text);
}

TEST(Records, RequestPayloadsAsTheServiceReadsThem) {
  EXPECT_EQ(ToJSON(LoginRequest{.Username = "u", .Password = "p\"w", .CpuID = "c"}),
            R"({"username":"u","password":"p\"w","cpuId":"c"})");
  EXPECT_EQ(ToJSON(ReportRequest{.Up = 0, .Down = 5, .Token = "t"}), R"({"up":0,"down":5,"token":"t"})");
  // Text that is not UTF-8 is sent with replacement characters rather than failing the call.
  EXPECT_EQ(ToJSON(LoginRequest{.Username = "a\xff"}), "{\"username\":\"a\xEF\xBF\xBD\",\"password\":\"\",\"cpuId\":\"\"}");
}

TEST(Records, DecodingTakesWhatItKnowsAndRefusesWrongKinds) {
  struct Case {
    std::string text;
    std::string error;  // empty: decodes
  };
  // Unknown keys are skipped, and null or absent fields are accepted. 18446744073709551615 is
  // still an integer but exceeds any signed 64-bit value, so it gets the range error and not the
  // kind error that 200.5 gets.
  const Case cases[] = {
      {R"({"code":200,"data":"x","msg":"m","extra":[1,2]})", ""},
      {R"({"code":null,"msg":null})", ""},
      {"{}", ""},
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {R"({"code":200,)", "invalid JSON"},
      {"[]", "invalid JSON: expected an object"},
      {"null", "invalid JSON: expected an object"},
      {R"({"code":"200"})", R"(JSON field "code" is not an integer)"},
      {R"({"code":200.5})", R"(JSON field "code" is not an integer)"},
      {R"({"code":18446744073709551615})", R"(JSON field "code" is out of range)"},
      {R"({"msg":5})", R"(JSON field "msg" is not text)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ResponseObject r;
    auto got = FromJSON(c.text, r);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().text;
    } else {
      ASSERT_FALSE(got);
      // Only the start is compared, so text may follow the fixed part, as after "invalid JSON".
      EXPECT_TRUE(got.error().text.starts_with(c.error)) << got.error().text;
    }
  }
  LoginResponse user;
  auto bad = FromJSON(R"({"pc_status":"yes"})", user);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, R"(JSON field "pc_status" is not a boolean)");
  auto not_object = FromJSON(R"({"zerran":"10.0.0.1"})", user);
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error().text, R"(JSON field "zerran" is not an object)");
}

}  // namespace
}  // namespace orbalin::pkg::api

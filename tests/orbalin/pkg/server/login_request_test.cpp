/*
 * Checks how the sign-in form is turned into its stored JSON document and back. Encoding is pinned
 * to exact text, and decoding is tried on partial, wrongly typed and broken documents.
 */
#include "orbalin/pkg/server/login_request.h"

#include <gtest/gtest.h>

namespace orbalin::pkg::server {
namespace {

TEST(LoginRequest, RoundTripsThroughTheStoredDocument) {
  LoginRequest form{"alice", "p\"w\\1 密码", "on"};
  auto json = EncodeLoginRequest(form);
  // Keys are written in alphabetical order, not in the order of the fields; quotes and backslashes
  // are escaped, and Chinese text stays as it is.
  EXPECT_EQ(json, R"({"password":"p\"w\\1 密码","remember":"on","username":"alice"})");
  EXPECT_EQ(DecodeLoginRequest(json), form);
}

TEST(LoginRequest, DecodingKeepsWhatIsThereAndRefusesWhatIsNotAForm) {
  struct Case {
    const char* json;
    std::optional<LoginRequest> form;
  };
  // Missing and null fields become empty strings and unknown keys are ignored, but a number where
  // text belongs refuses the whole document.
  for (const auto& c : {Case{R"({"username":"bob"})", LoginRequest{"bob", "", ""}},
                        Case{R"({"username":"bob","password":null,"extra":1})", LoginRequest{"bob", "", ""}},
                        Case{"{}", LoginRequest{}},
                        Case{R"({"username":7})", std::nullopt},
                        Case{R"(["bob"])", std::nullopt},
                        Case{"true", std::nullopt},
                        Case{"{\"username\":", std::nullopt},
                        Case{"", std::nullopt}}) {
    SCOPED_TRACE(c.json);
    auto decoded = DecodeLoginRequest(c.json);
    ASSERT_EQ(decoded.has_value(), c.form.has_value()) << (decoded ? "" : decoded.error());
    if (c.form) {
      EXPECT_EQ(*decoded, *c.form);
    } else {
      // The prefix tells the reader of the message which stored document was bad.
      EXPECT_TRUE(decoded.error().starts_with("loginRequest: "));
    }
  }
}

}  // namespace
}  // namespace orbalin::pkg::server

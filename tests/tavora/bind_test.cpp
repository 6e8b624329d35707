/*
 * Checks that MakeBinding turns a callable into a function from a list of JSON values to a JSON
 * result or an error. Arguments and results pass through the Json conversions, including those of
 * a user's struct, and conversion failures must come back as errors.
 */
#include "tavora/bind.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavora {
namespace {

using ::testing::HasSubstr;

// The two conversion functions below must stay in this type's namespace, since Json finds them by
// argument-dependent lookup.
struct Point {
  int x = 0;
  int y = 0;
};
void from_json(const Json& j, Point& p) { p = {j.at("x").get<int>(), j.at("y").get<int>()}; }
void to_json(Json& j, const Point& p) { j = {{"x", p.x}, {"y", p.y}}; }

std::vector<Json> Args(std::string_view json_list) { return Json::parse(json_list).get<std::vector<Json>>(); }

TEST(MakeBinding, TheArgumentsMustMatchInNumberAndType) {
  auto add = MakeBinding([](int a, int b) { return a + b; });
  EXPECT_EQ(add(Args("[2, 3]")), Json(5));
  EXPECT_EQ(add(Args("[2]")).error().message, "function arguments mismatch");
  EXPECT_EQ(add(Args("[2, 3, 4]")).error().message, "function arguments mismatch");
  EXPECT_THAT(add(Args(R"([2, "3"])")).error().message, HasSubstr("type must be number"));

  auto move = MakeBinding([](Point p, const std::string& how) { return Point{p.x + 1, p.y + (how == "up" ? 1 : -1)}; });
  EXPECT_EQ(move(Args(R"([{"x": 1, "y": 1}, "up"])")), Json::parse(R"({"x": 2, "y": 2})"));
  // "y" is missing, so at() throws inside from_json; the binding has to turn that into a failed
  // result.
  EXPECT_FALSE(move(Args(R"([{"x": 1}, "up"])")));
}

TEST(MakeBinding, ResultsBecomeValuesNullOrErrors) {
  EXPECT_EQ(MakeBinding([] {})({}), Json(nullptr));
  EXPECT_EQ(MakeBinding([]() -> Result<void> { return {}; })({}), Json(nullptr));
  EXPECT_EQ(MakeBinding([]() -> Result<void> { return Fail("refused"); })({}).error().message, "refused");
  EXPECT_EQ(MakeBinding([]() -> Result<std::string> { return "yes"; })({}), Json("yes"));
  EXPECT_EQ(MakeBinding([]() -> Result<std::string> { return Fail("no"); })({}).error().message, "no");
  // The unary plus makes the lambda a plain function pointer, which has no operator() to read the
  // signature from.
  EXPECT_EQ(MakeBinding(+[](bool b) { return !b; })(Args("[false]")), Json(true));
}

}  // namespace
}  // namespace tavora

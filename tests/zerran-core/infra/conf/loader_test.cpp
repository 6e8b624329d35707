/*
 * Checks how a loader picks a record type by an id found in JSON and fills it. Load reads the id
 * from the id key, takes the record's JSON either from the config key or from the whole object,
 * and returns the record with its id; LoadWithID is given the id by the caller. Ids are looked up
 * in lower case. Probe stands in for a real record, and its value shows which part of the JSON was
 * read.
 */
#include "zerran-core/infra/conf/loader.h"

#include <gtest/gtest.h>

#include <string>

#include "zerran-core/common/serial/typed_message.pb.h"

namespace zerran::infra::conf {
namespace {

// A record that remembers what it was filled with.
struct Probe final : Buildable {
  std::string value;
  // The message type is arbitrary; it just offers a string field to carry value. The tests below
  // read value directly from the record.
  Result<MessagePtr> Build() const override {
    auto m = std::make_unique<core::common::serial::TypedMessage>();
    m->set_type(value);
    return m;
  }
};
// The name given here opens the path in decode errors, as in "Probe.value" in the failure table.
Result<void> Decode(const Json& j, Probe& out) { return DecodeObject(j, "Probe", {Bind("value", out.value)}); }

// A cast to a reference throws if the record is of another type, so a wrong type can't pass
// unnoticed.
std::string ValueOf(const Buildable& b) { return dynamic_cast<const Probe&>(b).value; }

// The two layouts under test: here the record sits under "settings", while the empty config key in
// WholeObject makes the object that holds the id the record as well.
JSONConfigLoader WithConfigKey() { return JSONConfigLoader({{"probe", CreatorOf<Probe>()}}, "protocol", "settings"); }
JSONConfigLoader WholeObject() { return JSONConfigLoader({{"probe", CreatorOf<Probe>()}}, "type", ""); }

TEST(JSONConfigLoader, LoadWithIDLowerCasesTheId) {
  auto loaded = WithConfigKey().LoadWithID(Json::parse(R"({"value":"v"})"), "PrOBe");
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(ValueOf(**loaded), "v");
}

TEST(JSONConfigLoader, UnknownIdNamesTheLowerCasedId) {
  auto loaded = WithConfigKey().LoadWithID(Json::object(), "NoSuch");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Text(), "infra/conf: unknown config id: nosuch");
}

TEST(JSONConfigLoader, LoadTakesTheRecordFromTheConfigKey) {
  // "value" appears at both levels, so the result tells which one was read. The returned id keeps
  // its spelling, "Probe", although the lookup used lower case.
  auto loaded = WithConfigKey().Load(Json::parse(R"({"protocol":"Probe","settings":{"value":"in"},"value":"out"})"));
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(ValueOf(*loaded->config), "in");
  EXPECT_EQ(loaded->id, "Probe");
}

TEST(JSONConfigLoader, MissingConfigKeyReadsAsEmptyObject) {
  auto loaded = WithConfigKey().Load(Json::parse(R"({"protocol":"probe","value":"out"})"));
  ASSERT_TRUE(loaded) << loaded.error().Text();
  // The "value" beside the id must not leak in: without "settings" the record is filled from an
  // empty object and the field stays empty.
  EXPECT_EQ(ValueOf(*loaded->config), "");
}

TEST(JSONConfigLoader, WithoutConfigKeyTheWholeObjectIsTheRecord) {
  auto loaded = WholeObject().Load(Json::parse(R"({"type":"probe","value":"here"})"));
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(ValueOf(*loaded->config), "here");
}

TEST(JSONConfigLoader, LoadFailures) {
  struct Case {
    const char* name;
    const char* json;
    const char* text;
  };
  // null behaves like an object without keys and so fails for the missing id, whereas an array is
  // refused for its kind. Errors from inside a value are prefixed with where they arose: "type"
  // for the id, "Probe.value" for a record field.
  const Case cases[] = {
      {"id missing", R"({"value":"x"})", "infra/conf: type not found in JSON context"},
      // The id key is a map key: matched as written.
      {"id in other case", R"({"Type":"probe"})", "infra/conf: type not found in JSON context"},
      {"null object", "null", "infra/conf: type not found in JSON context"},
      {"unknown id", R"({"type":"Other"})", "infra/conf: unknown config id: other"},
      {"id not text", R"({"type":5})", "infra/conf: type > infra/conf: cannot read number 5 as a string"},
      {"not an object", R"([1])", "infra/conf: cannot read array [1] as an object"},
      {"record does not decode", R"({"type":"probe","value":3})",
       "infra/conf: Probe.value > infra/conf: cannot read number 3 as a string"},
  };
  for (const auto& c : cases) {
    auto loaded = WholeObject().Load(Json::parse(c.json));
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().Text(), c.text) << c.name;
  }
}

}  // namespace
}  // namespace zerran::infra::conf

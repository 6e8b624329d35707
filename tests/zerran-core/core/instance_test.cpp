/*
 * Builds whole engines from in-memory configs and checks how they resolve dependencies, start,
 * close and report errors. Each app entry is a FakeFeature message that Instance::New turns into
 * an object through MakeFake, registered before main runs. The message's kind selects a fake
 * feature or a component that asks for features through RequireFeatures, and its error fields make
 * Start or Close fail on demand. Dependency callbacks leave their names in the process-wide
 * Calls() list, which the fixture clears before each test.
 */
#include "zerran-core/core/instance.h"

#include <gtest/gtest.h>

#include "support/capture_log.h"
#include "tests/zerran-core/core/test_features.pb.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/core/config.pb.h"
#include "zerran-core/features/dns/dns.h"
#include "zerran-core/features/policy/policy.h"
#include "zerran-core/features/routing/router.h"
#include "zerran-core/features/stats/stats.h"
#include "zerran-core/transport/global.h"

namespace zerran {
namespace {

using core::Config;
using core::Instance;

using common::serial::ToTypedMessage;

// Two fake interfaces and a component that needs both.
class Alpha : public features::FeatureInterface<Alpha> {};
class Beta : public features::FeatureInterface<Beta> {};

// One class stands in for either interface. It keeps a copy of its message, so a test can tell
// instances apart by name and can choose which step fails; an empty error text means success.
template <typename Interface>
class Fake final : public Interface {
 public:
  explicit Fake(const test::FakeFeature& c) : config(c) {}
  Result<void> Start() override {
    // Set before the error check, so it records that Start was called even when Start then fails.
    // The test that adds a feature to a running engine relies on this.
    started = true;
    if (!config.start_error().empty()) return unexpected(Error({}, config.start_error()));
    return {};
  }
  Result<void> Close() override {
    if (!config.close_error().empty()) return unexpected(Error({}, config.close_error()));
    return {};
  }
  test::FakeFeature config;
  bool started = false;
};

// Records which callbacks ran, in order, across the components of one engine.
std::vector<std::string>& Calls() {
  // A local static is built on first use, so the list is ready whenever a callback first needs it.
  static std::vector<std::string> calls;
  return calls;
}

// Implements no feature interface: it only waits for others and cannot satisfy a requirement
// itself.
class Needy final : public common::Object {};

// Makes the object for one app entry. A kind that matches no branch gives a component without
// requirements, because r starts out as success.
Result<common::ObjectPtr> MakeFake(const common::Context& ctx, const test::FakeFeature& c) {
  if (c.kind() == "alpha") return std::make_shared<Fake<Alpha>>(c);
  if (c.kind() == "beta") return std::make_shared<Fake<Beta>>(c);
  auto needy = std::make_shared<Needy>();
  // The callback may run after this function has returned, when a later feature arrives, so it
  // captures its own copy of the name instead of a reference into c.
  const std::string name = c.name();
  Result<void> r;
  if (c.kind() == "needs-alpha-beta") {
    r = core::RequireFeatures(ctx, [name](std::shared_ptr<Alpha>, std::shared_ptr<Beta>) { Calls().push_back(name); });
  } else if (c.kind() == "needs-router") {
    // Notes the call before failing, so a test can see both that the callback ran and that its
    // error came out of New.
    r = core::RequireFeatures(ctx, [name](std::shared_ptr<features::routing::Router>) -> Result<void> {
      Calls().push_back(name);
      return unexpected(Error({}, "callback failed"));
    });
  }
  if (!r) return unexpected(std::move(r.error()));
  return needy;
}

// Runs during static initialisation; its only purpose is the registration. The duplicate
// registration test also depends on it having happened.
const bool registered = common::RegisterConfig<test::FakeFeature>(&MakeFake);

test::FakeFeature Record(std::string kind, std::string name = {}) {
  test::FakeFeature f;
  f.set_kind(std::move(kind));
  f.set_name(std::move(name));
  return f;
}

// Keeps the entries in the order given, which matters to the tests on lookup and on start order.
Config ConfigOf(std::initializer_list<test::FakeFeature> apps) {
  Config c;
  for (const auto& a : apps) *c.add_app() = ToTypedMessage(a);
  return c;
}

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { Calls().clear(); }
};

TEST_F(InstanceTest, EmptyConfigGetsTheFourDefaults) {
  auto inst = Instance::New(Config());
  ASSERT_TRUE(inst) << inst.error().Text();
  auto router = (*inst)->GetFeature<features::routing::Router>();
  ASSERT_NE(router, nullptr);
  EXPECT_NE((*inst)->GetFeature<features::policy::Manager>(), nullptr);
  EXPECT_NE((*inst)->GetFeature<features::stats::Manager>(), nullptr);
  EXPECT_NE((*inst)->GetFeature<features::dns::Client>(), nullptr);

  // The router must be the built-in default, not just some implementation of the interface.
  EXPECT_NE(std::dynamic_pointer_cast<features::routing::DefaultRouter>(router), nullptr);

  auto stats = (*inst)->GetFeature<features::stats::Manager>();
  // The default stats manager keeps no counters: registering fails, a lookup gives null, and
  // unregistering a name that was never there succeeds.
  auto counter = stats->RegisterCounter("x");
  ASSERT_FALSE(counter);
  EXPECT_EQ(counter.error().Text(), "features/stats: not implemented");
  EXPECT_EQ(stats->GetCounter("x"), nullptr);
  EXPECT_TRUE(stats->UnregisterCounter("x"));
}

TEST_F(InstanceTest, DependencyResolvesWhateverTheOrder) {
  // The dependent component comes first, in the middle and last, and its two features arrive in
  // either order.
  const std::vector<std::vector<test::FakeFeature>> orders = {
      {Record("needs-alpha-beta", "n"), Record("alpha"), Record("beta")},
      {Record("alpha"), Record("needs-alpha-beta", "n"), Record("beta")},
      {Record("alpha"), Record("beta"), Record("needs-alpha-beta", "n")},
      {Record("beta"), Record("needs-alpha-beta", "n"), Record("alpha")},
  };
  for (const auto& order : orders) {
    // SetUp clears the list once per test, not once per order.
    Calls().clear();
    Config c;
    for (const auto& a : order) *c.add_app() = ToTypedMessage(a);
    auto inst = Instance::New(c);
    ASSERT_TRUE(inst) << inst.error().Text();
    // Exactly one entry: a callback that ran for each arriving feature would leave two.
    EXPECT_EQ(Calls(), std::vector<std::string>{"n"});
  }
}

TEST_F(InstanceTest, MissingDependencyFailsNew) {
  auto inst = Instance::New(ConfigOf({Record("alpha"), Record("needs-alpha-beta", "n")}));
  ASSERT_FALSE(inst);
  EXPECT_EQ(inst.error().Text(), "not all dependency are resolved.");
  // Alpha alone is not enough; the callback must not run with half of its arguments.
  EXPECT_TRUE(Calls().empty());
}

TEST_F(InstanceTest, CallbackErrorFailsNewWhenTheDefaultArrives) {
  // The router is only added as a default, after the app entries: the callback runs then.
  auto inst = Instance::New(ConfigOf({Record("needs-router", "r")}));
  ASSERT_FALSE(inst);
  EXPECT_EQ(inst.error().Text(), "callback failed");
  EXPECT_EQ(Calls(), std::vector<std::string>{"r"});
}

TEST_F(InstanceTest, GetFeatureReturnsTheFirstOfTheSameKey) {
  // Two features under one key are both accepted, and the later one does not replace the earlier.
  auto inst = Instance::New(ConfigOf({Record("alpha", "first"), Record("alpha", "second")}));
  ASSERT_TRUE(inst);
  auto alpha = std::dynamic_pointer_cast<Fake<Alpha>>((*inst)->GetFeature<Alpha>());
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->config.name(), "first");
}

TEST_F(InstanceTest, UnknownAndUnregisteredRecordsFailNew) {
  // Two different failures: the first name belongs to no known message type, while the second is a
  // real message for which no creator was registered.
  Config unknown;
  unknown.add_app()->set_type("zerran.test.NoSuchThing");
  auto a = Instance::New(unknown);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().Text(), "Serial: Unknown type: zerran.test.NoSuchThing");

  Config unregistered;
  *unregistered.add_app() = ToTypedMessage(test::Unregistered());
  auto b = Instance::New(unregistered);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().Text(), "common: zerran.test.Unregistered is not registered");
  EXPECT_EQ(b.error().GetSeverity(), common::log::Severity::Error);
}

TEST_F(InstanceTest, DuplicateRegistrationFails) {
  // The name is already taken by the registration above, so this must fail whatever creator is
  // passed.
  auto r = common::RegisterConfig("zerran.test.FakeFeature", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "common: zerran.test.FakeFeature is already registered");
}

TEST_F(InstanceTest, StartLogsAndStopsAtFirstFailure) {
  testing::CaptureLog log;
  auto a = Record("alpha");
  a.set_start_error("alpha broke");
  // Alpha comes first in the config, so its failure happens before beta's turn, and beta must stay
  // unstarted.
  auto inst = Instance::New(ConfigOf({a, Record("beta")}));
  ASSERT_TRUE(inst);
  auto r = (*inst)->Start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "alpha broke");
  EXPECT_FALSE(std::dynamic_pointer_cast<Fake<Beta>>((*inst)->GetFeature<Beta>())->started);

  auto ok = Instance::New(ConfigOf({Record("beta")}));
  ASSERT_TRUE(ok);
  ASSERT_TRUE((*ok)->Start());
  // The line contains the version number, so it has to change along with the version.
  EXPECT_TRUE(log.Contains("[Warning] Zerran 4.45.0 started"));
}

TEST_F(InstanceTest, FeatureAddedWhileRunningStartsAndFailureIsOnlyLogged) {
  testing::CaptureLog log;
  auto inst = Instance::New(Config());
  ASSERT_TRUE(inst);
  ASSERT_TRUE((*inst)->Start());
  test::FakeFeature late = Record("alpha");
  late.set_start_error("late broke");
  auto feature = std::make_shared<Fake<Alpha>>(late);
  // Adding succeeds although the feature's own Start fails; the log is the only place where that
  // error shows.
  EXPECT_TRUE((*inst)->AddFeature(feature));
  EXPECT_TRUE(feature->started);
  EXPECT_TRUE(log.Contains("failed to start feature > late broke"));
}

TEST_F(InstanceTest, CloseReportsEveryFailureJoined) {
  auto a = Record("alpha");
  a.set_close_error("A");
  auto b = Record("beta");
  b.set_close_error("B");
  auto inst = Instance::New(ConfigOf({a, b}));
  ASSERT_TRUE(inst);
  auto r = (*inst)->Close();
  ASSERT_FALSE(r);
  // Closing goes on after the first failure, and the texts are joined without a separator: "A" and
  // "B" give "AB".
  EXPECT_EQ(r.error().Text(), "failed to close all features > AB");
}

TEST_F(InstanceTest, ContextCarriesTheInstance) {
  auto inst = Instance::New(Config());
  ASSERT_TRUE(inst);
  // Compares addresses: the context must lead to this very engine, not to a copy.
  EXPECT_EQ(&core::MustFromContext((*inst)->Context()), inst->get());
  EXPECT_DEATH(core::MustFromContext(common::Context()), "");
}

TEST_F(InstanceTest, GlobalTransportSettingsAreDeprecatedAndBelongToTheirEngine) {
  testing::CaptureLog log;
  Config c;
  // Calling the mutable accessor is enough to make the section present, even with no field set.
  c.mutable_transport();
  auto with = Instance::New(c);
  ASSERT_TRUE(with);
  // A second engine in the same process does not inherit the first one's section.
  auto without = Instance::New(Config());
  ASSERT_TRUE(without);
  EXPECT_NE(::zerran::transport::GlobalTransportSettings((*with)->Context()), nullptr);
  EXPECT_EQ(::zerran::transport::GlobalTransportSettings((*without)->Context()), nullptr);
  EXPECT_TRUE(log.Contains(
      "[Warning] You are using a deprecated feature: global transport settings. Please update your config file "
      "with latest configuration format, or update your client software."));
}

}  // namespace
}  // namespace zerran

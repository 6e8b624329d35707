/*
 * Checks that Engine closes the server it holds before it builds the next, and what remains after
 * a failure. A fake starter takes the place of the real one and hands out fake servers; starter
 * and servers write to one shared journal, whose order the tests compare. The last test uses the
 * default engine to see the real entry refuse broken JSON.
 */
#include "orbalin/pkg/zerran/engine.h"

#include <gtest/gtest.h>

namespace orbalin::pkg::zerran {
namespace {

using ::zerran::Error;
using ::zerran::Result;

// Records what happens to the engines it makes, in order.
struct Journal {
  std::vector<std::string> events;
};

class FakeServer final : public Server {
 public:
  FakeServer(Journal& j, std::string name, bool fail_start) : j_(j), name_(std::move(name)), fail_start_(fail_start) {}
  Result<void> Start() override {
    j_.events.push_back("start " + name_);
    if (fail_start_) return ::zerran::unexpected(Error({}, "port taken"));
    return {};
  }
  Result<void> Close() override {
    j_.events.push_back("close " + name_);
    return {};
  }

 private:
  // Held by reference, so the journal must outlive the servers; the tests declare it before the
  // engine for that reason.
  Journal& j_;
  std::string name_;
  bool fail_start_;
};

Starter FakeStarter(Journal& j) {
  return [&j](std::string_view json) -> Result<std::shared_ptr<Server>> {
    j.events.push_back("build " + std::string(json));
    if (json == "bad") return ::zerran::unexpected(Error({}, "failed to parse"));
    // The document serves as the server's name and also picks its behaviour: "bad" never gets
    // built, "fails-to-start" is built but its Start fails.
    return std::make_shared<FakeServer>(j, std::string(json), json == "fails-to-start");
  };
}

TEST(Engine, ANewEngineReplacesTheHeldOneAfterClosingIt) {
  Journal j;
  Engine engine(FakeStarter(j));
  ASSERT_TRUE(engine.Start("one"));
  ASSERT_TRUE(engine.Start("two"));
  EXPECT_EQ(j.events, (std::vector<std::string>{"build one", "start one", "close one", "build two", "start two"}));
}

TEST(Engine, FailuresAreReturnedAndNothingIsHeld) {
  Journal j;
  Engine engine(FakeStarter(j));
  ASSERT_TRUE(engine.Start("one"));
  auto bad = engine.Start("bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "failed to parse");
  auto dead = engine.Start("fails-to-start");
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error().Text(), "port taken");
  // Two failures in a row leave the engine usable, and no close precedes this build, as nothing is
  // held.
  ASSERT_TRUE(engine.Start("three"));
  // The engine that failed to start is closed at once; "one" was closed before "bad" was built.
  EXPECT_EQ(j.events, (std::vector<std::string>{"build one", "start one", "close one", "build bad",
                                                "build fails-to-start", "start fails-to-start",
                                                "close fails-to-start", "build three", "start three"}));
}

TEST(Engine, TheRealEntryRefusesABrokenDocument) {
  Engine engine;
  auto r = engine.Start("{ not json");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("failed to read config file"), std::string::npos) << r.error().Text();
}

}  // namespace
}  // namespace orbalin::pkg::zerran

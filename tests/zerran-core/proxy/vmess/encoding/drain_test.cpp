/*
 * Checks how many bytes a drainer swallows from a failed connection, how the drain outcome is
 * joined to the original error, and the two functions that turn an account id into a seed. A
 * drainer's budget depends mostly on its seed, with a small random part on top, so the tests
 * compare against a range and not an exact count. Sources are made longer or shorter than that
 * range to force either outcome.
 */
#include "zerran-core/proxy/vmess/encoding/drain.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/coro.h"
#include "zerran-core/common/dice/dice.h"
#include "zerran-core/proxy/vmess/encoding/errors.h"
#include "zerran-core/proxy/vmess/streams.h"

namespace zerran::proxy::vmess::encoding {
namespace {

using vmess::testing::Bytes;
using vmess::testing::BytesSource;

// The range the budget of a seed falls in: the seeded part is fixed, only r varies.
std::pair<std::size_t, std::size_t> BudgetRange(std::uint64_t seed) {
  // The dice give the same sequence for the same seed, so the order of the rolls matters: base
  // first, then the width of the random part. Swapping them would yield a different range.
  auto d = common::dice::NewDeterministicDice(seed);
  const int base = d.Roll(3266);
  const int a = d.Roll(64);
  return {static_cast<std::size_t>(18 + base), static_cast<std::size_t>(18 + base + a)};
}

TEST(Drainer, ReadsItsBudgetAndNoMore) {
  boost::asio::io_context io;
  for (std::uint64_t seed : {0ull, 1ull, 0xc0e1fa192fd31b84ull, ~0ull}) {
    SCOPED_TRACE(seed);
    const auto [low, high] = BudgetRange(seed);
    BytesSource source(Bytes(8000, 0x55), 700);
    auto drainer = NewBehaviorSeedLimitedDrainer(seed);
    auto r = zerran::testing::RunCoro(io, drainer->Drain(source));
    ASSERT_TRUE(r.has_value() && r->has_value());
    EXPECT_GE(source.taken, low);
    EXPECT_LE(source.taken, high);
    // Roll(n) stays below n, so no budget exceeds 18 + 3265 + 63 = 3346. The 8000-byte source
    // therefore cannot run dry before the budget is spent.
    EXPECT_LE(high, 18u + 3265u + 63u);
  }
}

TEST(Drainer, AcknowledgedBytesCountAgainstTheBudget) {
  boost::asio::io_context io;
  const auto [low, high] = BudgetRange(5);
  BytesSource source(Bytes(8000, 0x55));
  auto drainer = NewBehaviorSeedLimitedDrainer(5);
  drainer->AcknowledgeReceive(100);
  ASSERT_TRUE(zerran::testing::RunCoro(io, drainer->Drain(source)).value().has_value());
  // The 100 acknowledged bytes never came from this source, so they are added back before
  // comparing with the full budget.
  EXPECT_GE(source.taken + 100, low);
  EXPECT_LE(source.taken + 100, high);

  // More acknowledged than the budget: nothing is read.
  BytesSource untouched(Bytes(10, 1));
  auto spent = NewBehaviorSeedLimitedDrainer(5);
  spent->AcknowledgeReceive(100000);
  ASSERT_TRUE(zerran::testing::RunCoro(io, spent->Drain(untouched)).value().has_value());
  EXPECT_EQ(untouched.taken, 0u);
}

TEST(WithError, NamesTheDrainOutcome) {
  boost::asio::io_context io;
  const Error cause = NewError("Failed To Decrypt Length");

  BytesSource plenty(Bytes(8000, 0));
  auto drainer = NewBehaviorSeedLimitedDrainer(9);
  auto drained = zerran::testing::RunCoro(io, WithError(*drainer, plenty, cause));
  EXPECT_EQ(drained->Text(),
            "proxy/vmess/encoding: drained connection > proxy/vmess/encoding: Failed To Decrypt Length");

  // Ten bytes are below the smallest possible budget of 18, so the drain hits EOF whatever the
  // seed.
  BytesSource few(Bytes(10, 0));
  auto other = NewBehaviorSeedLimitedDrainer(9);
  auto cut = zerran::testing::RunCoro(io, WithError(*other, few, cause));
  EXPECT_EQ(cut->Text(),
            "proxy/vmess/encoding: unable to drain connection: EOF > proxy/vmess/encoding: Failed To Decrypt Length");
  EXPECT_EQ(few.taken, 10u);

  // The nop drainer reads nothing, yet its outcome is worded as a successful drain.
  BytesSource nothing_read(Bytes(10, 0));
  auto nop = NewNopDrainer();
  auto none = zerran::testing::RunCoro(io, WithError(*nop, nothing_read, cause));
  EXPECT_EQ(nothing_read.taken, 0u);
  EXPECT_TRUE(none->Text().starts_with("proxy/vmess/encoding: drained connection"));
}

// Known answers computed separately with a general-purpose HMAC and a table-driven CRC-64.
TEST(BehaviorSeed, KnownAnswers) {
  // "123456789" is the customary check input for CRC algorithms.
  const std::string check = "123456789";
  EXPECT_EQ(Crc64Iso(0, std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())),
            0xb90956c775a41001ull);
  const std::array<std::uint8_t, 16> uuid = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                             0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  // The same value serves as one of the seeds in ReadsItsBudgetAndNoMore.
  EXPECT_EQ(BehaviorSeed(uuid), 0xc0e1fa192fd31b84ull);
}

}  // namespace
}  // namespace zerran::proxy::vmess::encoding

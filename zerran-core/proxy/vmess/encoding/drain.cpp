/*
 * Reads a failed connection up to a budget before the caller gets its error. The budget is drawn
 * once, when the drainer is built, then shrinks both with bytes reported as received and with
 * bytes read here. The seed that steers it is a keyed hash of the uuid folded to 64 bits.
 */
#include "zerran-core/proxy/vmess/encoding/drain.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "zerran-core/common/crypto/hash.h"
#include "zerran-core/common/dice/dice.h"
#include "zerran-core/proxy/vmess/encoding/errors.h"

namespace zerran::proxy::vmess::encoding {
namespace {

class LimitedDrainer final : public Drainer {
 public:
  explicit LimitedDrainer(std::size_t budget) : left_(budget) {}

  // Clamped because left_ is unsigned: a receipt larger than the budget leaves 0 instead of
  // wrapping, and Drain then reads nothing.
  void AcknowledgeReceive(std::size_t size) override { left_ -= std::min(left_, size); }

  common::buf::Task<Result<void>> Drain(common::buf::ByteReader& reader) override {
    std::array<std::uint8_t, 2048> scratch;
    while (left_ > 0) {
      auto n = co_await reader.Read(std::span(scratch).first(std::min(left_, scratch.size())));
      if (!n) co_return unexpected(std::move(n.error()));
      left_ -= std::min(left_, *n);
    }
    co_return Result<void>{};
  }

 private:
  std::size_t left_;
};

// Entry i is the result of pushing byte i through eight reflected shift steps, so Crc64Iso can
// take a whole byte per lookup.
constexpr std::array<std::uint64_t, 256> MakeIsoTable() {
  std::array<std::uint64_t, 256> t{};
  for (std::uint64_t i = 0; i < 256; ++i) {
    std::uint64_t crc = i;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xD800000000000000ULL : crc >> 1;
    t[i] = crc;
  }
  return t;
}
constexpr auto kIsoTable = MakeIsoTable();

}  // namespace

std::unique_ptr<Drainer> NewBehaviorSeedLimitedDrainer(std::uint64_t seed, int foundation, int max_base, int max_rand) {
  auto d = common::dice::NewDeterministicDice(seed);
  // The order of the two seeded rolls is part of the result: swapping them changes the budget a
  // seed gives. With the defaults the budget runs from 18 to 18 + 3265 + 63 = 3346.
  const int base = d.Roll(max_base);
  const int a = d.Roll(max_rand);
  const int r = common::dice::Roll(a + 1);
  return std::make_unique<LimitedDrainer>(static_cast<std::size_t>(foundation + base + r));
}

std::unique_ptr<Drainer> NewNopDrainer() { return std::make_unique<LimitedDrainer>(0); }

common::buf::Task<Error> WithError(Drainer& drainer, common::buf::ByteReader& reader, Error err) {
  auto drained = co_await drainer.Drain(reader);
  if (!drained) {
    co_return NewError("unable to drain connection: ", drained.error().Text()).Base(std::move(err));
  }
  co_return NewError("drained connection").Base(std::move(err));
}

std::uint64_t Crc64Iso(std::uint64_t crc, std::span<const std::uint8_t> data) {
  // Inverting on entry undoes the previous call's final inversion, which lets a CRC continue
  // across pieces.
  crc = ~crc;
  for (const std::uint8_t b : data) crc = kIsoTable[(crc ^ b) & 0xff] ^ (crc >> 8);
  return ~crc;
}

std::uint64_t BehaviorSeed(std::span<const std::uint8_t> uuid) {
  constexpr std::string_view kKey = "VMessBF";
  const auto mac = common::crypto::HmacSha256({reinterpret_cast<const std::uint8_t*>(kKey.data()), kKey.size()}, uuid);
  return Crc64Iso(0, mac);
}

}  // namespace zerran::proxy::vmess::encoding

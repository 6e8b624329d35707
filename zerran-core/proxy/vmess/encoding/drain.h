#pragma once
// The drainer: when a header fails after the peer has sent some bytes, the connection is not
// dropped at once but first read up to a budget that depends on the account ("behavior seed"),
// so a prober learns nothing from the number of bytes that makes a connection close.
#include <cstdint>
#include <memory>
#include <span>

#include "zerran-core/common/buf/io.h"

namespace zerran::proxy::vmess::encoding {

class Drainer {
 public:
  virtual ~Drainer() = default;
  // Bytes already taken from the connection count against the budget.
  virtual void AcknowledgeReceive(std::size_t size) = 0;
  // Reads and discards what is left of the budget (at most, until the connection ends).
  virtual common::buf::Task<Result<void>> Drain(common::buf::ByteReader& reader) = 0;
};

// Budget = foundation + base + r: base uniform in [0, max_base) and a uniform in [0, max_rand)
// from a generator seeded with `seed`, r uniform in [0, a] from the process-wide one.
std::unique_ptr<Drainer> NewBehaviorSeedLimitedDrainer(std::uint64_t seed, int foundation = 18, int max_base = 3266,
                                                       int max_rand = 64);
// A drainer whose budget is 0.
std::unique_ptr<Drainer> NewNopDrainer();

// Drains, then gives the error wrapped in the drain's outcome: "drained connection", or
// "unable to drain connection: " + the read error.
common::buf::Task<Error> WithError(Drainer& drainer, common::buf::ByteReader& reader, Error err);

// HMAC-SHA-256 keyed "VMessBF" over the uuid bytes, reduced to 64 bits by CRC-64 (ISO polynomial,
// reflected, initial value and final XOR all ones).
std::uint64_t BehaviorSeed(std::span<const std::uint8_t> uuid);
// The CRC-64 above, continuing from a previous value (0 to start).
std::uint64_t Crc64Iso(std::uint64_t crc, std::span<const std::uint8_t> data);

}  // namespace zerran::proxy::vmess::encoding

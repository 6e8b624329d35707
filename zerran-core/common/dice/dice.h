#pragma once
// Random choices. Roll draws from one process-wide pseudo-random generator (seeded once with the
// start time; choices such as paddings and user picks need no secrecy); DeterministicDice is an
// independent generator with a given seed, for behaviour that must repeat per seed. FillSecure is
// the cryptographically secure source that keys and nonces come from.
#include <cstdint>
#include <random>
#include <span>

namespace zerran::common::dice {

// 0 when n is 1 (or less), else uniform in [0, n). Safe from any thread.
int Roll(int n);
std::uint16_t RollUint16();
std::uint64_t RollUint64();

class DeterministicDice {
 public:
  explicit DeterministicDice(std::uint64_t seed) : gen_(seed) {}
  // As Roll, from this generator only.
  int Roll(int n);

 private:
  std::mt19937_64 gen_;
};

inline DeterministicDice NewDeterministicDice(std::uint64_t seed) { return DeterministicDice(seed); }

// Fills out from the system's cryptographically secure source; a failing source ends the process
// (going on would put predictable keys on the wire).
void FillSecure(std::span<std::uint8_t> out);

}  // namespace zerran::common::dice

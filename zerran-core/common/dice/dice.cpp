#include "zerran-core/common/dice/dice.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <openssl/rand.h>

namespace zerran::common::dice {
namespace {

struct Shared {
  std::mutex mu;
  std::mt19937_64 gen{static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count())};
};

Shared& Global() {
  static Shared s;
  return s;
}

template <typename Gen>
int RollWith(Gen& gen, int n) {
  if (n <= 1) return 0;
  return std::uniform_int_distribution<int>(0, n - 1)(gen);
}

}  // namespace

int Roll(int n) {
  if (n <= 1) return 0;
  auto& s = Global();
  std::lock_guard lock(s.mu);
  return RollWith(s.gen, n);
}

std::uint16_t RollUint16() {
  auto& s = Global();
  std::lock_guard lock(s.mu);
  return static_cast<std::uint16_t>(s.gen());
}

std::uint64_t RollUint64() {
  auto& s = Global();
  std::lock_guard lock(s.mu);
  return s.gen();
}

int DeterministicDice::Roll(int n) { return RollWith(gen_, n); }

void FillSecure(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    std::fprintf(stderr, "fatal: the secure random source failed\n");
    std::abort();
  }
}

}  // namespace zerran::common::dice

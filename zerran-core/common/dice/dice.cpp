#include "zerran-core/common/dice/dice.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <openssl/crypto.h>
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

namespace {

void FillFromLibrary(std::span<std::uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    std::fprintf(stderr, "fatal: the secure random source failed\n");
    std::abort();
  }
}

// Every call into the library's generator asks the system for the process id (its fork check),
// and a connection takes several small draws (keys, nonces, an auth id, padding). Each thread
// therefore draws a block at a time and hands it out in pieces. A handed-out piece is wiped from
// the block, and a forked child drops its copy of the blocks, so no two draws ever share bytes.
std::atomic<std::uint64_t> fork_generation{0};

struct SecureBlock {
  static constexpr std::size_t kSize = 512;
  std::array<std::uint8_t, kSize> bytes{};
  std::size_t used = kSize;
  std::uint64_t generation = 0;

  ~SecureBlock() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

const bool fork_hook_installed = [] {
  return pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1, std::memory_order_relaxed); }) == 0;
}();

}  // namespace

void FillSecure(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  if (out.size() > SecureBlock::kSize / 4 || !fork_hook_installed) {
    FillFromLibrary(out);
    return;
  }
  thread_local SecureBlock block;
  const std::uint64_t generation = fork_generation.load(std::memory_order_relaxed);
  if (block.generation != generation || block.kSize - block.used < out.size()) {
    FillFromLibrary(block.bytes);
    block.used = 0;
    block.generation = generation;
  }
  const auto piece = std::span(block.bytes).subspan(block.used, out.size());
  std::copy(piece.begin(), piece.end(), out.begin());
  OPENSSL_cleanse(piece.data(), piece.size());
  block.used += out.size();
}

}  // namespace zerran::common::dice

#pragma once
// SHAKE128 with an incremental squeeze: absorb input, then read any number of output bytes in
// pieces; the pieces joined equal one squeeze of their total length. Our own Keccak, since the
// OpenSSL we build on cannot continue a squeeze.
#include <array>
#include <cstdint>
#include <span>

namespace zerran::common::crypto {

class Shake128 {
 public:
  static constexpr std::size_t kRate = 168;

  // Absorbing after the first Read is not allowed (it is ignored).
  void Write(std::span<const std::uint8_t> data);
  void Read(std::span<std::uint8_t> out);

 private:
  void Permute();
  void Finish();

  std::array<std::uint64_t, 25> state_{};
  std::size_t offset_ = 0;  // absorbing: bytes taken into the current block; squeezing: bytes used
  bool squeezing_ = false;
};

}  // namespace zerran::common::crypto

/*
 * Reads the clock in whole seconds and builds generators of jittered timestamps.
 */
#include "zerran-core/common/protocol/time.h"

#include <chrono>

#include "zerran-core/common/dice/dice.h"

namespace zerran::common::protocol {

Timestamp NowTime() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TimestampGenerator NewTimestampGenerator(Timestamp base, int delta) {
  // base is captured once and does not advance with the clock; a delta of 30 gives offsets from
  // -30 to 29.
  return [base, delta] { return base + dice::Roll(delta * 2) - delta; };
}

}  // namespace zerran::common::protocol

#pragma once
// Unix times in whole seconds, as the protocols put them on the wire.
#include <cstdint>
#include <functional>

namespace zerran::common::protocol {

using Timestamp = std::int64_t;

Timestamp NowTime();

using TimestampGenerator = std::function<Timestamp()>;
// Each call gives base + r - delta with r uniform in [0, 2*delta).
TimestampGenerator NewTimestampGenerator(Timestamp base, int delta);

}  // namespace zerran::common::protocol

#pragma once
// MultiBuffer: an ordered list of Buffers owned by whoever holds it. Handing one to a writer hands
// over every Buffer in it; dropping it releases them.
#include <vector>

#include "zerran-core/common/buf/buffer.h"

namespace zerran::common::buf {

using MultiBuffer = std::vector<Buffer>;

}  // namespace zerran::common::buf

#pragma once
// An optional ability of a writer whose stream ends in band (a codec's end-of-stream chunk)
// rather than by being closed: a relay that has copied its source to the end calls WriteEnd, and
// closes the writer only if asked to.
#include "zerran-core/common/buf/io.h"

namespace zerran::common::buf {

class EndMarkingWriter {
 public:
  virtual ~EndMarkingWriter() = default;
  virtual Task<Result<void>> WriteEnd() = 0;
};

}  // namespace zerran::common::buf

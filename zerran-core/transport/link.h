#pragma once
// One side of a connection as the dispatcher hands it out: what to read from and what to write to.
#include <memory>

#include "zerran-core/common/buf/io.h"

namespace zerran::transport {

struct Link {
  std::shared_ptr<common::buf::Reader> reader;
  std::shared_ptr<common::buf::Writer> writer;
};

}  // namespace zerran::transport

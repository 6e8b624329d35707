#pragma once
// Counts the bytes that pass a writer into a statistics counter.
#include <memory>

#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/common.h"
#include "zerran-core/features/stats/stats.h"

namespace zerran::app::dispatcher {

class SizeStatWriter final : public common::buf::Writer, public common::Closable, public common::Interruptible {
 public:
  SizeStatWriter(std::shared_ptr<features::stats::Counter> counter, std::shared_ptr<common::buf::Writer> writer)
      : counter_(std::move(counter)), writer_(std::move(writer)) {}

  // Adds the MultiBuffer's length to the counter, then writes it on.
  common::buf::Task<Result<void>> WriteMultiBuffer(common::buf::MultiBuffer mb) override;
  // Both pass through to the wrapped writer.
  Result<void> Close() override { return common::Close(*writer_); }
  void Interrupt() override { (void)common::Interrupt(*writer_); }

 private:
  std::shared_ptr<features::stats::Counter> counter_;
  std::shared_ptr<common::buf::Writer> writer_;
};

}  // namespace zerran::app::dispatcher

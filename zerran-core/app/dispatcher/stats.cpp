/*
 * Counts before writing, because the write moves mb away; bytes of a failed write count too.
 */
#include "zerran-core/app/dispatcher/stats.h"

namespace zerran::app::dispatcher {

common::buf::Task<Result<void>> SizeStatWriter::WriteMultiBuffer(common::buf::MultiBuffer mb) {
  counter_->Add(common::buf::Len(mb));
  co_return co_await writer_->WriteMultiBuffer(std::move(mb));
}

}  // namespace zerran::app::dispatcher

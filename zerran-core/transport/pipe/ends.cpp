/*
 * Forwards both ends' calls to the shared Pipe, which holds the state and the locking. The
 * destructors interrupt too, but after Close that changes nothing, so data written before it can
 * still be read.
 */
#include "zerran-core/transport/pipe/impl.h"

namespace zerran::transport::pipe {

Reader::~Reader() { pipe_->Interrupt(); }

buf::Task<Result<buf::MultiBuffer>> Reader::ReadMultiBuffer() { return pipe_->ReadMultiBuffer(std::nullopt); }

buf::Task<Result<buf::MultiBuffer>> Reader::ReadMultiBufferTimeout(std::chrono::steady_clock::duration d) {
  return pipe_->ReadMultiBuffer(d);
}

void Reader::Interrupt() { pipe_->Interrupt(); }

Writer::~Writer() { pipe_->Interrupt(); }

buf::Task<Result<void>> Writer::WriteMultiBuffer(buf::MultiBuffer mb) { return pipe_->WriteMultiBuffer(std::move(mb)); }

Result<void> Writer::Close() {
  pipe_->Close();
  return {};
}

void Writer::Interrupt() { pipe_->Interrupt(); }

}  // namespace zerran::transport::pipe

/*
 * Builds a stream connection out of a reader, a writer and a close hook, each optional. The option
 * functions return closures that fill in ConnectionSettings; NewConnectionWith runs them in order,
 * so a later option replaces an earlier one for the same field. Reads pass to the buffered reader
 * and writes to the writer. Close marks done_, which only the write methods test; reads are ended
 * by interrupting the reader.
 */
#include "zerran-core/common/net/connection.h"

#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/common/buf/reader.h"
#include "zerran-core/common/buf/writer.h"

namespace zerran::common::net {
namespace {

// Also the answer when the connection was built without the reader or writer that a call needs.
Error ClosedPipe() { return errors::Sentinel(errors::Errc::closed_pipe); }

}  // namespace

ConnectionOption ConnectionInput(std::shared_ptr<buf::ByteWriter> writer) {
  return [writer = std::move(writer)](ConnectionSettings& s) { s.writer = buf::NewWriter(writer); };
}

ConnectionOption ConnectionInputMulti(std::shared_ptr<buf::Writer> writer) {
  return [writer = std::move(writer)](ConnectionSettings& s) { s.writer = writer; };
}

ConnectionOption ConnectionOutput(std::shared_ptr<buf::ByteReader> reader) {
  return [reader = std::move(reader)](ConnectionSettings& s) {
    s.reader = std::make_shared<buf::BufferedReader>(buf::NewReader(reader));
  };
}

ConnectionOption ConnectionOutputMulti(std::shared_ptr<buf::Reader> reader) {
  return [reader = std::move(reader)](ConnectionSettings& s) { s.reader = std::make_shared<buf::BufferedReader>(reader); };
}

ConnectionOption ConnectionOutputMultiUDP(std::shared_ptr<buf::Reader> reader) {
  return [reader = std::move(reader)](ConnectionSettings& s) {
    // The splitter stops a byte read at the end of the first Buffer, so two datagrams never run
    // together in one read.
    s.reader = std::make_shared<buf::BufferedReader>(reader, &buf::SplitFirstBytes);
  };
}

ConnectionOption ConnectionOnClose(std::shared_ptr<Closable> closer) {
  return [closer = std::move(closer)](ConnectionSettings& s) { s.on_close = closer; };
}

ConnectionOption ConnectionLocalAddr(ConnectionEndpoint addr) {
  return [addr](ConnectionSettings& s) { s.local = addr; };
}

ConnectionOption ConnectionRemoteAddr(ConnectionEndpoint addr) {
  return [addr](ConnectionSettings& s) { s.remote = addr; };
}

std::shared_ptr<Connection> NewConnectionWith(const std::vector<ConnectionOption>& options) {
  ConnectionSettings settings;
  for (const auto& option : options) option(settings);
  return std::make_shared<Connection>(std::move(settings));
}

buf::Task<Result<std::size_t>> Connection::Read(std::span<std::uint8_t> out) {
  if (!s_.reader) co_return unexpected(ClosedPipe());
  co_return co_await s_.reader->Read(out);
}

buf::Task<Result<buf::MultiBuffer>> Connection::ReadMultiBuffer() {
  if (!s_.reader) co_return unexpected(ClosedPipe());
  co_return co_await s_.reader->ReadMultiBuffer();
}

buf::Task<Result<std::size_t>> Connection::Write(std::span<const std::uint8_t> bytes) {
  if (done_.Done() || !s_.writer) co_return unexpected(ClosedPipe());
  buf::MultiBuffer mb;
  // Room for the full Buffers plus one for the remainder.
  mb.reserve(bytes.size() / buf::Size + 1);
  buf::MergeBytes(mb, bytes);
  if (auto written = co_await s_.writer->WriteMultiBuffer(std::move(mb)); !written) {
    co_return unexpected(std::move(written.error()));
  }
  co_return bytes.size();
}

buf::Task<Result<void>> Connection::WriteMultiBuffer(buf::MultiBuffer mb) {
  if (done_.Done() || !s_.writer) {
    // The Buffers came in by value and are not handed on here, so this method has to release them.
    buf::ReleaseMulti(mb);
    co_return unexpected(ClosedPipe());
  }
  co_return co_await s_.writer->WriteMultiBuffer(std::move(mb));
}

// done_ is set first, so that a write starting during the shutdown is refused before it reaches
// the writer. An error from closing the writer is dropped, and without a hook the result is
// success. A second call goes through the same steps again, hook included.
Result<void> Connection::Close() {
  (void)done_.Close();
  if (s_.reader) s_.reader->Interrupt();
  if (s_.writer) (void)common::Close(*s_.writer);
  if (s_.on_close) return s_.on_close->Close();
  return {};
}

}  // namespace zerran::common::net

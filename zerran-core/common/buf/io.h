#pragma once
// The reader and writer contracts every protocol speaks. All I/O is a coroutine on the caller's
// executor; a writer owns what it is given and releases it on success and on failure.
#include <chrono>
#include <cstddef>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/common/common.h"
#include "zerran-core/common/errors/errors.h"

namespace zerran::common::buf {

template <typename T>
using Task = boost::asio::awaitable<T>;

class Reader {
 public:
  virtual ~Reader() = default;
  // Data or an error, never both: a source that ends after data reports the end on the next call.
  virtual Task<Result<MultiBuffer>> ReadMultiBuffer() = 0;
};

class TimeoutReader : public Reader {
 public:
  virtual Task<Result<MultiBuffer>> ReadMultiBufferTimeout(std::chrono::steady_clock::duration d) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Task<Result<void>> WriteMultiBuffer(MultiBuffer mb) = 0;
};

// Byte-stream sides, as sockets and adapters offer them.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // At least one byte, or an error (end-of-stream is Errc::eof). A PacketSource gives one datagram
  // per call, which may be empty.
  virtual Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) = 0;
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Writes some of the bytes (at least one unless it fails); returns how many. A PacketSink writes
  // the whole span as one datagram.
  virtual Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) = 0;
};

// Optional abilities of a byte source or sink that is a real socket.
class ScatterReader {
 public:
  virtual ~ScatterReader() = default;
  // One read that fills the parts in order: at least one byte, or an error.
  virtual Task<Result<std::size_t>> ReadV(std::span<const std::span<std::uint8_t>> parts) = 0;
};

// A socket whose readiness can be awaited, so that a reader holds no buffer while the stream is
// quiet and takes one only when there is something to read.
class ReadinessSource {
 public:
  virtual ~ReadinessSource() = default;
  // Until a read would not block: data, the end of the stream or a failure is there.
  virtual Task<Result<void>> WaitReadable() = 0;
  // One scattered read of what is there now, without waiting: the bytes read, 0 when nothing is
  // there yet, or an error (end-of-stream is Errc::eof).
  virtual Result<std::size_t> TryReadV(std::span<const std::span<std::uint8_t>> parts) = 0;
};

class GatherWriter {
 public:
  virtual ~GatherWriter() = default;
  // One gathered write of the parts in order; returns how many bytes went out.
  virtual Task<Result<std::size_t>> WriteV(std::span<const std::span<const std::uint8_t>> parts) = 0;
};

// A byte source whose every read is one datagram.
class PacketSource {
 public:
  virtual ~PacketSource() = default;
};

// A byte sink whose every write is one datagram.
class PacketSink {
 public:
  virtual ~PacketSink() = default;
};

}  // namespace zerran::common::buf

// The body codec's cost per megabyte: a 1 MiB stream sealed by the request body writer and opened
// by the matching reader, for AES-128-GCM with masked lengths and padding (the usual setting) and
// ChaCha20-Poly1305, next to a plain copy of the same bytes through the same Buffers and a bare
// memcpy as the floor.
// The stream goes in writes of 16 KiB (a typical socket read) and comes back in reads of 16 KiB.
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/proxy/vmess/encoding/body.h"

namespace {

namespace buf = zerran::common::buf;
namespace protocol = zerran::common::protocol;
using zerran::proxy::vmess::encoding::BodyDirection;
using zerran::proxy::vmess::encoding::BodyKeys;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kStream = 1 << 20;
constexpr std::size_t kPiece = 16 << 10;

const Bytes& Payload() {
  static const Bytes data = [] {
    Bytes d(kStream);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    return d;
  }();
  return data;
}

// Keeps the bytes when asked to (to build the wire once), otherwise only counts them.
class Sink final : public buf::Writer {
 public:
  explicit Sink(bool keep) : keep_(keep) {}
  buf::Task<zerran::Result<void>> WriteMultiBuffer(buf::MultiBuffer mb) override {
    for (const auto& b : mb) {
      total += static_cast<std::size_t>(b.Len());
      if (keep_) data.insert(data.end(), b.Bytes().begin(), b.Bytes().end());
    }
    co_return zerran::Result<void>{};
  }
  Bytes data;
  std::size_t total = 0;

 private:
  bool keep_;
};

// Serves the wire in pieces of kPiece bytes, in pooled Buffers, then the end.
class WireReader final : public buf::Reader {
 public:
  explicit WireReader(const Bytes& wire) : wire_(wire) {}
  buf::Task<zerran::Result<buf::MultiBuffer>> ReadMultiBuffer() override {
    if (at_ == wire_.size()) co_return zerran::unexpected(zerran::common::errors::Sentinel(zerran::common::errors::Errc::eof));
    const std::size_t n = std::min(kPiece, wire_.size() - at_);
    buf::MultiBuffer mb;
    buf::MergeBytes(mb, std::span(wire_).subspan(at_, n));
    at_ += n;
    co_return mb;
  }

 private:
  const Bytes& wire_;
  std::size_t at_ = 0;
};

enum class Form { AesGcmMaskedPadded, ChaCha20Poly1305, PlainCopy };

protocol::RequestHeader Header(Form form) {
  protocol::RequestHeader h;
  h.command = protocol::RequestCommand::TCP;
  if (form == Form::AesGcmMaskedPadded) {
    h.security = protocol::SecurityType::AES128_GCM;
    h.option.bits = protocol::RequestOption::ChunkStream | protocol::RequestOption::ChunkMasking |
                    protocol::RequestOption::GlobalPadding;
  } else if (form == Form::ChaCha20Poly1305) {
    h.security = protocol::SecurityType::CHACHA20_POLY1305;
    h.option.bits = protocol::RequestOption::ChunkStream;
  } else {
    h.security = protocol::SecurityType::NONE;  // no chunk stream: the bytes as they are
  }
  return h;
}

BodyKeys Keys() {
  BodyKeys k;
  for (std::size_t i = 0; i < 16; ++i) {
    k.key[i] = static_cast<std::uint8_t>(i + 1);
    k.iv[i] = static_cast<std::uint8_t>(0xF0 - i);
  }
  return k;
}

buf::Task<void> WriteStream(std::shared_ptr<buf::Writer> writer) {
  const Bytes& data = Payload();
  for (std::size_t at = 0; at < data.size(); at += kPiece) {
    buf::MultiBuffer mb;
    buf::MergeBytes(mb, std::span(data).subspan(at, kPiece));
    (void)co_await writer->WriteMultiBuffer(std::move(mb));
  }
}

buf::Task<void> ReadStream(std::shared_ptr<buf::Reader> reader, std::size_t* total) {
  for (;;) {
    auto mb = co_await reader->ReadMultiBuffer();
    if (!mb) co_return;
    *total += static_cast<std::size_t>(buf::Len(*mb));
  }
}

Bytes Seal(Form form, boost::asio::io_context& io, bool keep) {
  auto sink = std::make_shared<Sink>(keep);
  auto writer = zerran::proxy::vmess::encoding::NewBodyWriter(Header(form), BodyDirection::Request, Keys(), Keys(), sink);
  boost::asio::co_spawn(io, WriteStream(*writer), boost::asio::detached);
  io.run();
  io.restart();
  return std::move(sink->data);
}

void BM_Seal(benchmark::State& state, Form form) {
  boost::asio::io_context io;
  for (auto _ : state) benchmark::DoNotOptimize(Seal(form, io, false));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStream));
}

void BM_Open(benchmark::State& state, Form form) {
  boost::asio::io_context io;
  const Bytes wire = Seal(form, io, true);
  for (auto _ : state) {
    std::size_t total = 0;
    auto source = std::make_shared<buf::BufferedReader>(std::make_shared<WireReader>(wire));
    auto reader = zerran::proxy::vmess::encoding::NewBodyReader(Header(form), BodyDirection::Request, Keys(), Keys(), source);
    boost::asio::co_spawn(io, ReadStream(*reader, &total), boost::asio::detached);
    io.run();
    io.restart();
    if (total != kStream) state.SkipWithError("the stream did not read back whole");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStream));
}

// The floor of the floor: one memcpy of the stream.
void BM_Memcpy(benchmark::State& state) {
  Bytes out(kStream);
  for (auto _ : state) {
    std::memcpy(out.data(), Payload().data(), kStream);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStream));
}

BENCHMARK(BM_Memcpy);
BENCHMARK_CAPTURE(BM_Seal, plain_copy, Form::PlainCopy);
BENCHMARK_CAPTURE(BM_Seal, aes128gcm_masked_padded, Form::AesGcmMaskedPadded);
BENCHMARK_CAPTURE(BM_Seal, chacha20poly1305, Form::ChaCha20Poly1305);
BENCHMARK_CAPTURE(BM_Open, plain_copy, Form::PlainCopy);
BENCHMARK_CAPTURE(BM_Open, aes128gcm_masked_padded, Form::AesGcmMaskedPadded);
BENCHMARK_CAPTURE(BM_Open, chacha20poly1305, Form::ChaCha20Poly1305);

}  // namespace

BENCHMARK_MAIN();

// The data path's two building blocks against what they stand in for:
// - a pipe carrying 1 GiB in 2048-byte Buffers from a writing coroutine on one thread to a reading
//   coroutine on another, against a plain memcpy of the same data in the same pieces. The writer
//   hands over one Buffer per write, or 16 at once as the scatter read of a streaming socket does;
// - taking and releasing pooled Buffers from several threads at once, against malloc/free of
//   2048 bytes, both in bursts of 16 as a MultiBuffer takes them.
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "zerran-core/common/buf/buffer.h"
#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace {

namespace asio = boost::asio;
namespace buf = zerran::common::buf;
namespace pipes = zerran::transport::pipe;

constexpr std::size_t kTotal = std::size_t{1} << 30;
constexpr std::size_t kPiece = buf::Size;
// The source and destination are smaller than the total and reused, so that the figures measure
// the copies and not page faults of a fresh gigabyte.
constexpr std::size_t kWindow = 8 << 20;

std::vector<std::uint8_t>& Source() {
  static std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> d(kWindow);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 7);
    return d;
  }();
  return data;
}

void BM_MemcpyPieces(benchmark::State& state) {
  const auto& src = Source();
  std::vector<std::uint8_t> dst(kWindow);
  for (auto _ : state) {
    for (std::size_t done = 0; done < kTotal; done += kPiece) {
      const std::size_t at = done % kWindow;
      std::memcpy(dst.data() + at, src.data() + at, kPiece);
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

asio::awaitable<void> WriteAll(std::shared_ptr<pipes::Writer> writer, std::size_t batch) {
  const auto& src = Source();
  for (std::size_t done = 0; done < kTotal;) {
    buf::MultiBuffer mb;
    mb.reserve(batch);
    for (std::size_t i = 0; i < batch && done < kTotal; ++i, done += kPiece) {
      auto b = buf::Buffer::New();
      b.Write({src.data() + done % kWindow, kPiece});
      mb.push_back(std::move(b));
    }
    if (!co_await writer->WriteMultiBuffer(std::move(mb))) break;
  }
  (void)writer->Close();
}

asio::awaitable<void> ReadAll(std::shared_ptr<pipes::Reader> reader, std::vector<std::uint8_t>& dst,
                              std::size_t& received) {
  for (;;) {
    auto mb = co_await reader->ReadMultiBuffer();
    if (!mb) break;
    for (const auto& b : *mb) {
      const auto bytes = b.Bytes();
      std::memcpy(dst.data() + received % kWindow, bytes.data(), bytes.size());
      received += bytes.size();
    }
  }
}

void BM_PipeAcrossThreads(benchmark::State& state) {
  std::vector<std::uint8_t> dst(kWindow);
  std::size_t received = 0;
  for (auto _ : state) {
    // The size limit the engine gives a connection's pipe by default.
    auto ends = pipes::New({pipes::WithSizeLimit(static_cast<std::int32_t>(state.range(0)))});
    asio::io_context writer_io, reader_io;
    received = 0;
    asio::co_spawn(writer_io, WriteAll(ends.writer, static_cast<std::size_t>(state.range(1))), asio::detached);
    asio::co_spawn(reader_io, ReadAll(ends.reader, dst, received), asio::detached);
    ends = {};
    std::thread writer_thread([&] { writer_io.run(); });
    reader_io.run();
    writer_thread.join();
    if (received != kTotal) state.SkipWithError("the pipe lost data");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

constexpr int kBurst = 16;

void BM_BufferPool(benchmark::State& state) {
  std::vector<buf::Buffer> held(kBurst);
  for (auto _ : state) {
    for (auto& b : held) b = buf::Buffer::New();
    benchmark::DoNotOptimize(held.data());
    for (auto& b : held) b.Release();
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}

void BM_Malloc(benchmark::State& state) {
  void* held[kBurst];
  for (auto _ : state) {
    for (auto& p : held) p = std::malloc(kPiece);
    benchmark::DoNotOptimize(held);
    for (auto* p : held) std::free(p);
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}

}  // namespace

BENCHMARK(BM_MemcpyPieces)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PipeAcrossThreads)->Args({512 << 10, 1})->Args({512 << 10, 16})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BufferPool)->ThreadRange(1, 4);
BENCHMARK(BM_Malloc)->ThreadRange(1, 4);
BENCHMARK_MAIN();

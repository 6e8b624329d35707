// The data path's two building blocks against what they stand in for:
// - a pipe carrying 1 GiB in 2048-byte Buffers from a writing coroutine on one thread to a reading
//   coroutine on another, against a plain memcpy of the same data in the same pieces. The writer
//   hands over one Buffer per write, or 16 at once as the scatter read of a streaming socket does;
//   beside it, the ceiling of any hand-off between two threads on this machine: a ring of 2048-byte
//   slots that the two threads poll without ever sleeping, with the same copy in and copy out;
// - taking and releasing pooled Buffers from several threads at once, against malloc/free of
//   2048 bytes, both in bursts of 16 as a MultiBuffer takes them.
#include <atomic>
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

// No pipe between threads can beat this: no locks, no sleeping, no frames, only the two copies and
// the cache lines that move between the cores.
void BM_SpinningRingAcrossThreads(benchmark::State& state) {
  const auto slots = static_cast<std::size_t>(state.range(0));
  const auto& src = Source();
  std::vector<std::uint8_t> dst(kWindow);
  std::vector<std::uint8_t> ring(slots * kPiece);
  constexpr std::size_t kPieces = kTotal / kPiece;
  for (auto _ : state) {
    alignas(64) std::atomic<std::size_t> written{0};
    alignas(64) std::atomic<std::size_t> read{0};
    std::thread writer([&] {
      for (std::size_t i = 0; i < kPieces; ++i) {
        while (i - read.load(std::memory_order_acquire) >= slots) {
        }
        std::memcpy(ring.data() + (i % slots) * kPiece, src.data() + (i * kPiece) % kWindow, kPiece);
        written.store(i + 1, std::memory_order_release);
      }
    });
    for (std::size_t i = 0; i < kPieces; ++i) {
      while (written.load(std::memory_order_acquire) <= i) {
      }
      std::memcpy(dst.data() + (i * kPiece) % kWindow, ring.data() + (i % slots) * kPiece, kPiece);
      read.store(i + 1, std::memory_order_release);
    }
    writer.join();
    benchmark::DoNotOptimize(dst.data());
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
// As many slots as the engine's pipe holds by default (512 KiB).
BENCHMARK(BM_SpinningRingAcrossThreads)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BufferPool)->ThreadRange(1, 4);
BENCHMARK(BM_Malloc)->ThreadRange(1, 4);
BENCHMARK_MAIN();

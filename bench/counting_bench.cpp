// The price of counting: buf::Copy from a reader to a writer that adds every read to a traffic
// counter of the statistics application (what the handlers' counting wrappers do), against the
// same copy without it, in the same run, printed side by side with their ratio. Counting is one
// atomic add per read, so the counted copy should stay within 2% of the plain one.
#include <ctime>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "zerran-core/common/buf/buffer.h"
#include "zerran-core/app/stats/counter.h"
#include "zerran-core/common/buf/copy.h"

namespace {

namespace buf = zerran::common::buf;

constexpr int kReads = 4096;          // reads per copy
constexpr int kBuffersPerRead = 8;    // full buffers per read: 16 KiB, a typical socket read

// Gives kReads full MultiBuffers, then the end of the stream.
class SourceReader final : public buf::Reader {
 public:
  buf::Task<zerran::Result<buf::MultiBuffer>> ReadMultiBuffer() override {
    if (left_-- == 0) co_return zerran::unexpected(zerran::common::errors::Sentinel(zerran::common::errors::Errc::eof));
    buf::MultiBuffer mb;
    mb.reserve(kBuffersPerRead);
    for (int i = 0; i < kBuffersPerRead; ++i) {
      mb.push_back(buf::Buffer::New());
      mb.back().Extend(buf::Size);
    }
    co_return mb;
  }

 private:
  int left_ = kReads;
};

// Takes everything and lets it go, as a fast socket would.
class SinkWriter final : public buf::Writer {
 public:
  buf::Task<zerran::Result<void>> WriteMultiBuffer(buf::MultiBuffer mb) override {
    for (const auto& b : mb) bytes += b.Len();
    co_return zerran::Result<void>{};
  }
  std::int64_t bytes = 0;
};

// Adds the byte count of every read to a statistics counter.
buf::CopyOption CountInto(std::shared_ptr<zerran::app::stats::Counter> counter) {
  return [counter](buf::CopyHandler& h) {
    h.on_data.push_back([counter](const buf::MultiBuffer& mb) { counter->Add(buf::Len(mb)); });
  };
}

// One whole copy; returns the thread CPU time it took in microseconds (CPU time, so that other
// work on the machine does not count).
double TimedCopy(bool counted, const std::shared_ptr<zerran::app::stats::Counter>& counter) {
  boost::asio::io_context io;
  auto reader = std::make_shared<SourceReader>();
  auto writer = std::make_shared<SinkWriter>();
  auto copy = counted ? buf::Copy(reader, writer, CountInto(counter)) : buf::Copy(reader, writer);
  timespec a{}, b{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  boost::asio::co_spawn(io, std::move(copy), boost::asio::detached);
  io.run();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  return (b.tv_sec - a.tv_sec) * 1e6 + (b.tv_nsec - a.tv_nsec) / 1e3;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  auto counter = std::make_shared<zerran::app::stats::Counter>();
  std::vector<double> plain, counted;
  // Interleaved, alternating which goes first, so both see the same caches and machine load.
  for (int i = 0; i < rounds; ++i) {
    const bool counted_first = (i % 2) == 1;
    if (counted_first) counted.push_back(TimedCopy(true, counter));
    plain.push_back(TimedCopy(false, counter));
    if (!counted_first) counted.push_back(TimedCopy(true, counter));
  }
  const std::int64_t expected = static_cast<std::int64_t>(rounds) * kReads * kBuffersPerRead * buf::Size;
  if (counter->Value() != expected) {
    std::fprintf(stderr, "counter missed bytes: %lld of %lld\n", static_cast<long long>(counter->Value()),
                 static_cast<long long>(expected));
    return 1;
  }
  const double p = Median(plain), c = Median(counted);
  const double mib = kReads * kBuffersPerRead * buf::Size / 1048576.0;
  std::printf("copy of %.0f MiB in %d-byte buffers, %d rounds, median thread CPU time\n", mib, buf::Size, rounds);
  std::printf("| copy | time (us) | GiB/s |\n|---|---|---|\n");
  std::printf("| without counting (baseline) | %.1f | %.2f |\n", p, mib / 1024 / (p / 1e6));
  std::printf("| with counting | %.1f | %.2f |\n", c, mib / 1024 / (c / 1e6));
  std::printf("ratio counted/plain: %.4f (%+.2f%%; target under +2%%)\n", c / p, (c / p - 1.0) * 100.0);
  return 0;
}

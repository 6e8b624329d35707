#pragma once
// The live up and down rate in the tray while the proxy runs: once a second the engine's counters
// are read (never reset: the reporter owns the resetting) and the difference shown in the tray's
// tooltip, which on Linux is the indicator's title. When the proxy stops the plain tooltip returns.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "orbalin/platform/tray.h"

namespace orbalin::shell {

// "0 B/s", "512 B/s", "1.5 KB/s", "20.0 MB/s": steps of 1024, one decimal from KB up.
std::string RateText(double bytes_per_second);

struct Counted {
  std::int64_t up = 0;
  std::int64_t down = 0;
};

class RateDisplay {
 public:
  using Clock = std::chrono::steady_clock;
  struct Links {
    std::shared_ptr<platform::Tray> tray;
    std::string tooltip;                               // the plain tooltip
    std::function<std::optional<Counted>()> read;      // the counters; nothing when no engine runs
    std::function<bool()> running;                     // the proxy is on
  };
  explicit RateDisplay(Links links) : links_(std::move(links)) {}

  // One step at `now`: shows the rate since the last step, or the plain tooltip when stopped.
  void Tick(Clock::time_point now);
  // Ticks once a second until `stop`.
  void Run(std::stop_token stop);

 private:
  Links links_;
  std::optional<std::pair<Clock::time_point, Counted>> last_;
  std::string shown_;
};

}  // namespace orbalin::shell

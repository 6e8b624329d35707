/*
 * Turns the engine's running byte totals into a rate in the tray's tooltip. Run calls Tick about
 * once a second; Tick subtracts the previous reading, kept in last_, from the new one, formats
 * both directions with RateText and touches the tray when the text differs from shown_.
 */
#include "orbalin/shell/rate.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace orbalin::shell {

// Below 1024 the fraction is cut off, so 1023.9 gives "1023 B/s". 20971520 is divided to 20480 and
// then to 20, giving "20.0 MB/s". GB/s is the last unit, so larger values just grow in it.
std::string RateText(double bytes_per_second) {
  static constexpr const char* kUnits[] = {"KB/s", "MB/s", "GB/s"};
  if (bytes_per_second < 1024) return std::to_string(static_cast<std::int64_t>(bytes_per_second)) + " B/s";
  double value = bytes_per_second / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

void RateDisplay::Tick(Clock::time_point now) {
  std::optional<Counted> counted;
  if (links_.running()) counted = links_.read();
  std::string tooltip = links_.tooltip;
  if (!counted) {
    // Forgetting the reading makes the first tick after a pause show the plain tooltip instead of
    // a rate averaged over the pause.
    last_.reset();
  } else {
    // Needs an earlier reading and a later time, which also keeps the division by seconds from
    // being by zero.
    if (last_ && now > last_->first) {
      const double seconds = std::chrono::duration<double>(now - last_->first).count();
      // A new engine starts its counters at zero: no negative rates.
      auto rate = [&](std::int64_t now_bytes, std::int64_t then_bytes) {
        return now_bytes < then_bytes ? 0.0 : static_cast<double>(now_bytes - then_bytes) / seconds;
      };
      tooltip += "  ↑ " + RateText(rate(counted->up, last_->second.up)) + "  ↓ " +
                 RateText(rate(counted->down, last_->second.down));
    }
    last_ = {now, *counted};
  }
  if (tooltip != shown_) {
    links_.tray->SetTooltip(tooltip);
    shown_ = std::move(tooltip);
  }
}

void RateDisplay::Run(std::stop_token stop) {
  std::mutex lock;
  std::condition_variable_any wake;
  std::unique_lock held(lock);
  while (!stop.stop_requested()) {
    Tick(Clock::now());
    // The predicate is never true, so the wait ends by the timeout or at once on a stop request.
    wake.wait_for(held, stop, std::chrono::seconds(1), [] { return false; });
  }
}

}  // namespace orbalin::shell

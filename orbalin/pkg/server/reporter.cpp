/*
 * Reports proxy traffic to the service and checks the account at regular intervals. StartStat
 * blocks its thread, waking for whichever of two deadlines comes first and calling CheckAccount or
 * report. Both do nothing while the status is stopped. The stats service, user record and status
 * are consulted afresh on each call, so a failed report does not end the loop.
 */
#include "orbalin/pkg/server/reporter.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "orbalin/pkg/api/login.h"
#include "orbalin/pkg/server/reporter_stats.h"

namespace orbalin::pkg::server {

// Trailing slashes are dropped first, so "a" and "a//" both give "a/zerran/report".
std::string ReportURL(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url) + "/zerran/report";
}

namespace {

// A zero or negative interval from the settings would make the ticks spin.
constexpr std::chrono::milliseconds kShortestInterval{100};

}  // namespace

Reporter::Reporter(ReporterSettings settings, ReporterLinks links, api::Client client)
    : settings_(std::move(settings)), links_(std::move(links)), client_(std::move(client)) {
  // An interval of 0 becomes 100 ms, which also guarantees that the loop in advance ends.
  settings_.report_interval = std::max(settings_.report_interval, kShortestInterval);
  settings_.account_check_interval = std::max(settings_.account_check_interval, kShortestInterval);
}

ReportResult Reporter::report() {
  if (links_.get_status() == kStatusStopped) return {ReportOutcome::Stopped};
  auto stats = StatsConnection::Open(settings_.stats_address, settings_.stats_timeout);
  if (!stats) return {ReportOutcome::NoStatsService};
  auto up = stats->GetAndReset(std::string(kUplinkCounter));
  if (!up) return {ReportOutcome::StatsFailed};
  auto down = stats->GetAndReset(std::string(kDownlinkCounter));
  // Early returns carry the counts read so far, here the uplink alone.
  if (!down) return {ReportOutcome::StatsFailed, *up};
  auto user = links_.get_user_info();
  if (!user) return {ReportOutcome::NoUser, *up, *down};
  // One positive count is enough to post: 0 up and 5 down is sent.
  if (*up <= 0 && *down <= 0) return {ReportOutcome::NothingCounted, *up, *down};
  api::BaseResponse reply;
  const auto posted = api::post(client_, settings_.report_url,
                                api::ReportRequest{.Up = *up, .Down = *down, .Token = user->Token}, reply);
  return {posted ? ReportOutcome::Posted : ReportOutcome::PostFailed, *up, *down};
}

bool Reporter::CheckAccount() {
  // A record left from an earlier run while signed out is not the user's concern: the proxy is
  // on only after a sign-in of this run.
  if (links_.get_status() == kStatusStopped) return false;
  auto user = links_.get_user_info();
  if (!user) return false;
  auto [refused, message] = api::UnAuthorized(*user);
  if (refused) links_.unauthorized(std::move(message));
  return refused;
}

void Reporter::StartStat(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  // The first report goes out at once, while the first account check waits a full interval.
  report();
  std::mutex lock;
  std::condition_variable_any wake;
  auto next_report = Clock::now() + settings_.report_interval;
  auto next_check = Clock::now() + settings_.account_check_interval;
  // Like a ticker, a tick that falls due while another one's work runs is dropped.
  auto advance = [](Clock::time_point& next, std::chrono::milliseconds interval) {
    // With a 10 s interval, a tick due at 20 s whose work ends at 43 s moves on to 50 s, skipping
    // 30 and 40.
    const auto now = Clock::now();
    while (next <= now) next += interval;
  };
  while (!stop.stop_requested()) {
    {
      std::unique_lock guard(lock);
      // Nothing notifies this variable and the predicate is always false, so the wait ends only at
      // the deadline or on a stop request, which interrupts it at once.
      wake.wait_until(guard, stop, std::min(next_report, next_check), [] { return false; });
    }
    if (stop.stop_requested()) break;
    const auto now = Clock::now();
    // The check precedes the report, so when both are due the report sees the status as the check
    // left it.
    if (now >= next_check) {
      CheckAccount();
      advance(next_check, settings_.account_check_interval);
    }
    if (now >= next_report) {
      report();
      advance(next_report, settings_.report_interval);
    }
  }
}

}  // namespace orbalin::pkg::server

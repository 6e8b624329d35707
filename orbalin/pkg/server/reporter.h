#pragma once
// The traffic reporter: while the proxy is on, it reads and resets the engine's two counters of
// the "proxy" outbound (the traffic to the service's server) and posts them with the user's
// token. A second, slower timer checks the stored account again, so an account that expires while
// the proxy runs signs the user out through the tray's unauthorized notice.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "orbalin/pkg/api/client.h"
#include "orbalin/pkg/api/records.h"

namespace orbalin::pkg::server {

// The run status the reporter obeys: while stopped it does nothing at all.
inline constexpr int kStatusStopped = 2;

inline constexpr std::string_view kUplinkCounter = "outbound>>>proxy>>>traffic>>>uplink";
inline constexpr std::string_view kDownlinkCounter = "outbound>>>proxy>>>traffic>>>downlink";

// The report address: the service base address joined with "/zerran/report" (one slash between).
std::string ReportURL(std::string_view base_url);

struct ReporterSettings {
  std::string stats_address = "127.0.0.1:10096";
  std::string report_url;
  std::chrono::milliseconds report_interval{std::chrono::seconds(180)};
  std::chrono::milliseconds account_check_interval{std::chrono::seconds(300)};
  // Bounds the connection to the control API and each call on it.
  std::chrono::milliseconds stats_timeout{std::chrono::seconds(5)};
};

// What the reporter takes from the rest of the desktop.
struct ReporterLinks {
  std::function<int()> get_status;                                   // the run status
  std::function<api::Result<api::LoginResponse>()> get_user_info;   // the stored "userinfo"
  std::function<void(std::string)> unauthorized;                     // the tray's unauthorized notice
};

enum class ReportOutcome {
  Stopped,         // run status stopped: no connection was attempted
  NoStatsService,  // the control API did not accept a connection in time
  StatsFailed,     // a counter could not be read (what was read is lost)
  NoUser,          // no stored user record (the amounts are lost)
  NothingCounted,  // both amounts 0: nothing posted
  Posted,
  PostFailed,      // the amounts are lost; nothing is retried
};

struct ReportResult {
  ReportOutcome outcome;
  std::int64_t up = 0;
  std::int64_t down = 0;
};

class Reporter {
 public:
  Reporter(ReporterSettings settings, ReporterLinks links, api::Client client);

  // Reports once, then on every report tick, checks the account on every account-check tick, and
  // returns once `stop` is requested.
  void StartStat(std::stop_token stop);

  // One report attempt. Failures end it quietly: the next tick tries again.
  ReportResult report();

  // Runs the account check on the stored record while the proxy is on; a refusal goes to the
  // unauthorized notice with its text. Returns whether it sent one.
  bool CheckAccount();

 private:
  ReporterSettings settings_;
  ReporterLinks links_;
  api::Client client_;
};

}  // namespace orbalin::pkg::server

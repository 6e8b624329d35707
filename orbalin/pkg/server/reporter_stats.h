#pragma once
// The reporter's side of the engine's statistics service: one plain gRPC connection to the
// control API, opened for one report and closed with it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "orbalin/pkg/utils/result.h"

namespace grpc {
class Channel;
}

namespace orbalin::pkg::server {

class StatsConnection {
 public:
  // A fresh connection (never one shared with an earlier report), or none when it is not
  // established within `timeout`.
  static std::optional<StatsConnection> Open(const std::string& address, std::chrono::milliseconds timeout);

  // Reads the counter and sets it to 0 in one step. Each call is bounded by the same time-out,
  // so a control API that accepts and never answers cannot hold the reporter.
  utils::Result<std::int64_t> GetAndReset(const std::string& name);

 private:
  StatsConnection(std::shared_ptr<grpc::Channel> channel, std::chrono::milliseconds timeout)
      : channel_(std::move(channel)), timeout_(timeout) {}
  std::shared_ptr<grpc::Channel> channel_;
  std::chrono::milliseconds timeout_;
};

}  // namespace orbalin::pkg::server

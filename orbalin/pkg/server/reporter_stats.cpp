/*
 * Reads named counters of the engine over a gRPC channel, zeroing each as it is read. Open comes
 * first: it yields an object only once the channel is connected, and GetAndReset makes its calls
 * on that channel.
 */
#include "orbalin/pkg/server/reporter_stats.h"

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include "zerran-core/app/stats/command/command.grpc.pb.h"

namespace orbalin::pkg::server {

namespace stats_pb = ::zerran::core::app::stats::command;

std::optional<StatsConnection> StatsConnection::Open(const std::string& address, std::chrono::milliseconds timeout) {
  grpc::ChannelArguments args;
  // Channels to one address share their connections by default; each report wants its own.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto channel = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args);
  // CreateCustomChannel returns before a connection exists; this wait starts one and gives up at
  // the deadline.
  if (!channel->WaitForConnected(std::chrono::system_clock::now() + timeout)) return std::nullopt;
  return StatsConnection(std::move(channel), timeout);
}

utils::Result<std::int64_t> StatsConnection::GetAndReset(const std::string& name) {
  auto stub = stats_pb::StatsService::NewStub(channel_);
  // A client context serves a single call, so each read makes its own, with a deadline counted
  // from that read.
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + timeout_);
  stats_pb::GetStatsRequest request;
  request.set_name(name);
  request.set_reset(true);
  stats_pb::GetStatsResponse response;
  if (auto status = stub->GetStats(&ctx, request, &response); !status.ok()) {
    return utils::Fail(name + ": " + status.error_message());
  }
  return response.stat().value();
}

}  // namespace orbalin::pkg::server

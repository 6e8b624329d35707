/*
 * Serves counters and process figures over gRPC. NewStatsService creates the server object at once
 * and lets RequireFeatures supply the statistics manager through SetManager, so the service can
 * exist before it has a manager. Register stamps the start time and attaches the service to the
 * builder, and the handlers then answer requests from the manager, the counters and ReadSysStats.
 */
#include "zerran-core/app/stats/command/command.h"

#include <atomic>
#include <chrono>

#include <grpcpp/server_builder.h>

#include "zerran-core/app/stats/command/command.grpc.pb.h"
#include "zerran-core/app/stats/command/sys_stats.h"
#include "zerran-core/app/stats/stats.h"
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/core/instance.h"

namespace zerran::app::stats::command {
namespace {

namespace pb = core::app::stats::command;
inline constexpr common::errors::Origin NewError{"app/stats/command"};

// The gRPC status of an error: the message alone, as clients match on it.
grpc::Status ToStatus(const common::errors::Error& err) { return {grpc::StatusCode::UNKNOWN, err.Message()}; }

// With reset, the reported value is whatever Set(0) returns, so reading and zeroing are one call
// on the counter instead of two.
std::int64_t Read(features::stats::Counter& c, bool reset) { return reset ? c.Set(0) : c.Value(); }

class StatsServer final : public commander::Service, public pb::StatsService::Service {
 public:
  // Stored and loaded atomically because handlers may run on gRPC threads while the manager
  // arrives. Each handler that needs it loads it once, and that local copy keeps it alive for the
  // whole call.
  void SetManager(std::shared_ptr<features::stats::Manager> m) { std::atomic_store(&manager_, std::move(m)); }

  void Register(grpc::ServerBuilder& builder) override {
    // Uptime is counted from here, not from the object's construction.
    start_ns_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    // The builder keeps a plain pointer and takes no ownership, so this object must outlive the
    // server built from it.
    builder.RegisterService(this);
  }

  grpc::Status GetStats(grpc::ServerContext*, const pb::GetStatsRequest* req, pb::GetStatsResponse* resp) override {
    auto m = std::atomic_load(&manager_);
    // A manager that has not arrived yet is answered like an unknown name: the client gets "not
    // found" in both cases.
    auto c = m ? m->GetCounter(req->name()) : nullptr;
    if (!c) return ToStatus(NewError(req->name(), " not found."));
    auto* stat = resp->mutable_stat();
    stat->set_name(req->name());
    stat->set_value(Read(*c, req->reset()));
    return grpc::Status::OK;
  }

  grpc::Status QueryStats(grpc::ServerContext*, const pb::QueryStatsRequest* req,
                          pb::QueryStatsResponse* resp) override {
    // The visit needs the concrete manager type, so another implementation, or no manager at all,
    // ends in the error below.
    auto m = std::dynamic_pointer_cast<stats::Manager>(std::atomic_load(&manager_));
    if (!m) return ToStatus(NewError("QueryStats only works its own stats.Manager."));
    m->VisitCounters([&](const std::string& name, features::stats::Counter& c) {
      // A plain, case-sensitive substring test: "bound" finds both "inbound" and "outbound", and
      // an empty pattern finds every name. With reset set, only the counters that match are
      // zeroed.
      if (name.find(req->pattern()) != std::string::npos) {
        auto* stat = resp->add_stat();
        stat->set_name(name);
        stat->set_value(Read(c, req->reset()));
      }
      return true;
    });
    return grpc::Status::OK;
  }

  grpc::Status GetSysStats(grpc::ServerContext*, const pb::SysStatsRequest*, pb::SysStatsResponse* resp) override {
    const SysStats s = ReadSysStats();
    // The start time is stored as raw clock ticks and turned back into a duration here. The cast
    // to seconds below truncates, so 7.9 seconds is reported as 7.
    const auto up = std::chrono::steady_clock::now().time_since_epoch() -
                    std::chrono::steady_clock::duration(start_ns_.load());
    // The process's thread count fills this field.
    resp->set_numgoroutine(s.threads);
    resp->set_numgc(0);  // no collector
    resp->set_alloc(s.alloc);
    resp->set_totalalloc(s.total_alloc);
    resp->set_sys(s.sys);
    resp->set_mallocs(s.mallocs);
    resp->set_frees(s.frees);
    resp->set_liveobjects(s.mallocs - s.frees);
    resp->set_pausetotalns(0);
    resp->set_uptime(static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(up).count()));
    return grpc::Status::OK;
  }

 private:
  std::shared_ptr<features::stats::Manager> manager_;
  std::atomic<std::chrono::steady_clock::rep> start_ns_{0};
};

const bool registered = common::RegisterConfig<pb::Config>(&NewStatsService);

}  // namespace

Result<std::shared_ptr<commander::Service>> NewStatsService(const common::Context& ctx, const pb::Config&) {
  auto s = std::make_shared<StatsServer>();
  // The weak reference keeps the callback from extending the service's life. If the service is
  // gone by then, the manager is simply not stored.
  auto r = core::RequireFeatures(ctx, [weak = std::weak_ptr<StatsServer>(s)](std::shared_ptr<features::stats::Manager> m) {
    if (auto self = weak.lock()) self->SetManager(std::move(m));
  });
  if (!r) return unexpected(std::move(r.error()));
  return std::shared_ptr<commander::Service>(std::move(s));
}

}  // namespace zerran::app::stats::command

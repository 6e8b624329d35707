#include "zerran-core/common/runtime/io_pool.h"

#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace zerran::common::runtime {
namespace {

namespace asio = boost::asio;

thread_local std::optional<std::size_t> pool_slot;

const ContextKey<ConnectionLoad> kLoadKey{"connection load"};

class IoPool {
 public:
  explicit IoPool(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      auto& slot = slots_.emplace_back(std::make_unique<Slot>());
      slot->thread = std::thread([ctx = &slot->ctx, i] {
        pool_slot = i;
        ctx->run();
      });
    }
  }
  asio::any_io_executor Next() {
    auto i = next_.fetch_add(1, std::memory_order_relaxed) % slots_.size();
    return slots_[i]->ctx.get_executor();
  }
  Placement Place() {
    // Asked before every accept: the counts go into a buffer each calling thread keeps.
    thread_local std::vector<std::size_t> live;
    live.resize(slots_.size());
    for (std::size_t i = 0; i < slots_.size(); ++i) live[i] = slots_[i]->live.load(std::memory_order_relaxed);
    auto& slot = *slots_[ChooseThread(live, pool_slot)];
    return {slot.ctx.get_executor(), &slot.live};
  }
  std::size_t Size() const { return slots_.size(); }

 private:
  struct Slot {
    asio::io_context ctx{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{ctx.get_executor()};
    std::thread thread;
    std::atomic<std::size_t> live{0};
  };
  std::vector<std::unique_ptr<Slot>> slots_;
  std::atomic<std::size_t> next_{0};
};

IoPool& Pool() {
  // Never destroyed: connections may still post work while static objects go away at exit.
  static auto* pool = new IoPool(std::max(1u, std::thread::hardware_concurrency()));
  return *pool;
}

}  // namespace

asio::any_io_executor NextExecutor() { return Pool().Next(); }

std::size_t PoolSize() { return Pool().Size(); }

bool OnPoolThread() { return pool_slot.has_value(); }

Placement PlaceConnection() { return Pool().Place(); }

std::size_t ChooseThread(std::span<const std::size_t> live, std::optional<std::size_t> local) {
  // A few idle keep-alive connections on the accepting thread should not send every new
  // connection across; a burst still spreads, two at most ahead of the least busy thread.
  constexpr std::size_t kSlack = 2;
  std::size_t least = 0;
  for (std::size_t i = 1; i < live.size(); ++i) {
    if (live[i] < live[least]) least = i;
  }
  if (local && *local < live.size() && live[*local] <= live[least] + kSlack) return *local;
  return least;
}

Context ContextWithLoad(const Context& ctx, std::shared_ptr<ConnectionLoad> load) {
  return ctx.With(kLoadKey, std::move(load));
}

void ReleaseLoad(const Context& ctx) {
  if (auto* load = ctx.Get(kLoadKey)) load->Release();
}

}  // namespace zerran::common::runtime

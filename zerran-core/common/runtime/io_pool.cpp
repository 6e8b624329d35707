#include "zerran-core/common/runtime/io_pool.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace zerran::common::runtime {
namespace {

namespace asio = boost::asio;

thread_local bool pool_thread = false;

class IoPool {
 public:
  explicit IoPool(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      auto& slot = slots_.emplace_back(std::make_unique<Slot>());
      slot->thread = std::thread([ctx = &slot->ctx] {
        pool_thread = true;
        ctx->run();
      });
    }
  }
  asio::any_io_executor Next() {
    auto i = next_.fetch_add(1, std::memory_order_relaxed) % slots_.size();
    return slots_[i]->ctx.get_executor();
  }
  std::size_t Size() const { return slots_.size(); }

 private:
  struct Slot {
    asio::io_context ctx{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{ctx.get_executor()};
    std::thread thread;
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

bool OnPoolThread() { return pool_thread; }

}  // namespace zerran::common::runtime

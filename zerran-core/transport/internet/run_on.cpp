#include "zerran-core/transport/internet/run_on.h"

#include <future>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace zerran::transport::internet {
namespace {

// Asked through the context rather than the executor's type, so that an executor carrying other
// properties still counts as the same thread.
bool OnItsThread(const boost::asio::any_io_executor& exec) {
  using Plain = boost::asio::io_context::executor_type;
  using Tracked = boost::asio::io_context::basic_executor_type<std::allocator<void>, 4>;  // outstanding work
  if (const auto* io = exec.target<Plain>()) return io->running_in_this_thread();
  if (const auto* io = exec.target<Tracked>()) return io->running_in_this_thread();
  return false;
}

}  // namespace

void RunOn(const boost::asio::any_io_executor& exec, const std::function<void()>& fn) {
  if (OnItsThread(exec)) {
    fn();
    return;
  }
  std::promise<void> done;
  boost::asio::post(exec, [&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace zerran::transport::internet

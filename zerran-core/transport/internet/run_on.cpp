#include "zerran-core/transport/internet/run_on.h"

#include <future>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace zerran::transport::internet {

void RunOn(const boost::asio::any_io_executor& exec, const std::function<void()>& fn) {
  if (const auto* io = exec.target<boost::asio::io_context::executor_type>(); io != nullptr && io->running_in_this_thread()) {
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

#pragma once
// The destinations one UDP client talks to through its association: one dispatch per destination,
// reused while answers keep coming, ended 4 to 8 seconds after the last answer (about 4 seconds
// after its creation when none comes). Answers go to a callback with the destination they came
// for.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/buf/buffer.h"
#include "zerran-core/common/context/context.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/features/routing/dispatcher.h"

namespace zerran::proxy::socks {

class UDPSessionTable final : public std::enable_shared_from_this<UDPSessionTable> {
 public:
  // Gets the context of the datagram that made the entry (with its decoded request), the
  // destination that answered and the answer's payload.
  using ResponseCallback = std::function<boost::asio::awaitable<void>(
      common::Context ctx, common::net::Destination source, common::buf::Buffer payload)>;

  static constexpr std::chrono::seconds kIdleTimeout{4};

  UDPSessionTable(std::shared_ptr<features::routing::Dispatcher> dispatcher, ResponseCallback callback)
      : dispatcher_(std::move(dispatcher)), callback_(std::move(callback)) {}

  // Sends one datagram's payload to `dest` through its entry, making the entry first when there
  // is none (a failed dispatch or write is logged and drops the datagram).
  boost::asio::awaitable<void> Dispatch(common::Context ctx, common::net::Destination dest,
                                        common::buf::Buffer payload);
  // Ends every entry; later datagrams are dropped.
  void Close();
  std::size_t Size();

 private:
  struct Entry;

  // Reads answers until the entry ends or its link fails, then ends the entry.
  static boost::asio::awaitable<void> HandleInput(std::shared_ptr<UDPSessionTable> self, std::shared_ptr<Entry> entry,
                                                  common::net::Destination dest);
  void Remove(const std::string& key, const Entry* entry);

  std::shared_ptr<features::routing::Dispatcher> dispatcher_;
  ResponseCallback callback_;
  std::mutex mu_;
  bool closed_ = false;
  std::map<std::string, std::shared_ptr<Entry>> entries_;  // by the destination's text
};

}  // namespace zerran::proxy::socks

/*
 * Turns a SocketConfig into setsockopt calls on a raw descriptor. Fast open comes first and
 * keep-alive second; the first failure ends the work, and an option set before it stays set.
 */
#include "zerran-core/transport/internet/sockopt.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include "zerran-core/transport/internet/config.pb.h"
#include "zerran-core/transport/internet/errors.h"

namespace zerran::transport::internet {
namespace {

Result<void> SetInt(int fd, int level, int option, int value, const char* what) {
  if (::setsockopt(fd, level, option, &value, sizeof value) != 0) {
    return unexpected(NewError("failed to set ", what).Base(Error(std::error_code(errno, std::system_category()))));
  }
  return {};
}

bool IsTCP(std::string_view network) { return network == "tcp" || network == "tcp4" || network == "tcp6"; }

}  // namespace

Result<void> ApplySocketOptions(int fd, std::string_view network, const SocketConfig& config, SocketSide side) {
  // Other networks count as success, with the descriptor untouched.
  if (!IsTCP(network)) return {};
  if (config.tfo() != SocketConfig::AsIs) {
    // A client socket opens with data only through the connect-side option; the plain option
    // sizes the queue of a listening socket.
    const bool outbound = side == SocketSide::Outbound;
    const int option = outbound ? TCP_FASTOPEN_CONNECT : TCP_FASTOPEN;
    // AsIs was ruled out above, so whatever is not Enable turns the option off.
    const int value = config.tfo() == SocketConfig::Enable ? 1 : 0;
    if (auto r = SetInt(fd, IPPROTO_TCP, option, value, outbound ? "TCP_FASTOPEN_CONNECT" : "TCP_FASTOPEN"); !r) {
      return r;
    }
  }
  // The number only decides whether keep-alive is switched on: 30 and 300 both set SO_KEEPALIVE to
  // 1, while zero or less leaves it alone.
  if (config.tcp_keep_alive_idle() > 0) {
    if (auto r = SetInt(fd, SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE"); !r) return r;
  }
  return {};
}

}  // namespace zerran::transport::internet

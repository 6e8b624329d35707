#pragma once
// What the package's socket coroutines share: completions that hand back their error code instead
// of throwing, and the engine's error for such a code.
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zerran-core/common/errors/errors.h"

namespace zerran::transport::internet {

inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// The end of a stream stays recognisable as the end; any other code keeps the system's meaning.
inline common::errors::Error FromCode(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::eof) return common::errors::Sentinel(common::errors::Errc::eof);
  return common::errors::Error(std::error_code(ec.value(), std::system_category()));
}

}  // namespace zerran::transport::internet

#pragma once
#include <system_error>

#include "zerran-core/common/errors/errors.h"

namespace zerran::common::buf {

inline constexpr errors::Origin NewError{"common/buf"};

inline Error ErrReadTimeout() { return errors::Sentinel(errors::Errc::read_timeout); }
inline Error ErrNotTimeoutReader() { return errors::Sentinel(errors::Errc::not_timeout_reader); }

// Copy marks where a failure came from without changing its text: the mark is a record of its own
// with no origin and no message whose inner error is the failure.
enum class CopyErrc { read_error = 1, write_error };
const std::error_category& CopyCategory();

Error ReadError(Error inner);
Error WriteError(Error inner);
bool IsReadError(const Error& err);
bool IsWriteError(const Error& err);

// Whether the deepest error of the chain is the end of the stream.
bool IsEOF(const Error& err);

}  // namespace zerran::common::buf

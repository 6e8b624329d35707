#pragma once
#include <exception>
#include <string>

#include "zerran-core/common/errors/errors.h"

namespace zerran::common::task {

inline constexpr errors::Origin NewError{"common/task"};

// What an exception that escaped a coroutine says about itself.
inline std::string ExceptionText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace zerran::common::task

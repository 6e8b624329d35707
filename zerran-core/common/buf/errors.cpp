/*
 * Wraps a failed read or write in an outer record whose code names the side that failed, and tests
 * for such records. The side tests compare the code of the error they are given, while the
 * end-of-stream test goes to the root cause first, so a marked end of stream still counts as one.
 */
#include "zerran-core/common/buf/errors.h"

namespace zerran::common::buf {
namespace {

class CopyCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "zerran.buf.copy"; }
  std::string message(int value) const override {
    return static_cast<CopyErrc>(value) == CopyErrc::write_error ? "write error" : "read error";
  }
};

Error Mark(Error inner, CopyErrc kind) {
  return Error({}, {})
      .Base(std::move(inner))
      .AtDebug()  // the inner error's own severity stands
      .WithCode({static_cast<int>(kind), CopyCategory()});
}

}  // namespace

const std::error_category& CopyCategory() {
  // Error codes are equal only when their categories are the same object, so marks and tests must
  // share this instance.
  static const CopyCategoryImpl category;
  return category;
}

Error ReadError(Error inner) { return Mark(std::move(inner), CopyErrc::read_error); }
Error WriteError(Error inner) { return Mark(std::move(inner), CopyErrc::write_error); }

bool IsReadError(const Error& err) {
  return err.Code() == std::error_code(static_cast<int>(CopyErrc::read_error), CopyCategory());
}
bool IsWriteError(const Error& err) {
  return err.Code() == std::error_code(static_cast<int>(CopyErrc::write_error), CopyCategory());
}

bool IsEOF(const Error& err) { return errors::Cause(err).Code() == errors::Errc::eof; }

}  // namespace zerran::common::buf

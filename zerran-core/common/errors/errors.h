#pragma once
// The engine's error record: who made it (origin path), how severe it is, what happened and why
// (inner). Functions that can fail return Result<T>; nothing throws across our boundaries.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

#include "zerran-core/common/serial/string.h"

namespace zerran::common::log {
// Mirrors the "zerran.core.common.log" Severity enumeration; a smaller number is more severe.
enum class Severity : int { Unknown = 0, Error = 1, Warning = 2, Info = 3, Debug = 4 };
std::string_view SeverityName(Severity s);
// Whether the process log keeps general messages of this severity: callers skip building lines
// that nobody would write.
bool Enabled(Severity s);
}  // namespace zerran::common::log

namespace zerran::common::errors {

using log::Severity;

// The record itself lives behind one pointer: every Result and every coroutine frame that holds
// one (on the data path, most of them, for the life of each connection) stays small.
class Error {
 public:
  Error() = default;
  // An error standing for a system or sentinel condition; its text is the code's message.
  explicit Error(std::error_code code);
  Error(std::string_view path, std::string message);
  Error(const Error& other);
  Error& operator=(const Error& other);
  Error(Error&&) noexcept = default;
  Error& operator=(Error&&) noexcept = default;
  ~Error();

  std::string Text() const;
  // Named like the rest of the engine's text forms so that ToString and Concat accept it.
  std::string String() const { return Text(); }

  Error& Base(Error inner) &;
  Error&& Base(Error inner) && { return std::move(Base(std::move(inner))); }
  Error& AtDebug() & { return At(Severity::Debug); }
  Error& AtInfo() & { return At(Severity::Info); }
  Error& AtWarning() & { return At(Severity::Warning); }
  Error& AtError() & { return At(Severity::Error); }
  Error&& AtDebug() && { return std::move(At(Severity::Debug)); }
  Error&& AtInfo() && { return std::move(At(Severity::Info)); }
  Error&& AtWarning() && { return std::move(At(Severity::Warning)); }
  Error&& AtError() && { return std::move(At(Severity::Error)); }
  Error& WithPathObj(std::string_view path) & { Mut().path = path; return *this; }
  Error&& WithPathObj(std::string_view path) && { Mut().path = path; return std::move(*this); }
  Error& WithCode(std::error_code code) & { Mut().code = code; return *this; }
  Error&& WithCode(std::error_code code) && { Mut().code = code; return std::move(*this); }

  // Own severity, unless the cause is more severe.
  Severity GetSeverity() const;
  const Error* Inner() const { return d_ ? d_->inner.get() : nullptr; }
  std::string_view Path() const { return d_ ? d_->path : std::string_view(); }
  const std::string& Message() const;
  const std::vector<std::string>& Prefixes() const;
  std::error_code Code() const { return d_ ? d_->code : std::error_code(); }
  void AddPrefix(std::string value) { Mut().prefix.push_back(std::move(value)); }

  // Records this error in the process log; a non-zero session id is shown as a prefix.
  void WriteToLog(std::uint32_t session_id = 0) const&;

 private:
  struct Data {
    std::vector<std::string> prefix;
    std::string_view path;
    std::string message;
    std::shared_ptr<const Error> inner;
    Severity severity = Severity::Info;
    std::error_code code;
  };

  // The record, made on the first change of an empty (default or moved-from) error.
  Data& Mut() {
    if (!d_) d_ = std::make_unique<Data>();
    return *d_;
  }
  Error& At(Severity s) {
    Mut().severity = s;
    return *this;
  }

  std::unique_ptr<Data> d_;
};

template <typename T = void>
using Result = tl::expected<T, Error>;
using tl::unexpected;

// Makes records stamped with one package's origin path; each package declares one:
//   inline constexpr errors::Origin NewError{"app/dispatcher"};
struct Origin {
  std::string_view path;
  template <typename... Ts>
  Error operator()(const Ts&... values) const {
    return Error(path, serial::Concat(values...));
  }
  // A line of this origin in the process log, formatted only when the log keeps its severity: a
  // connection's routine lines cost nothing when the level leaves them out.
  template <typename... Ts>
  void Info(std::uint32_t session_id, const Ts&... values) const {
    if (log::Enabled(Severity::Info)) (*this)(values...).AtInfo().WriteToLog(session_id);
  }
  template <typename... Ts>
  void Debug(std::uint32_t session_id, const Ts&... values) const {
    if (log::Enabled(Severity::Debug)) (*this)(values...).AtDebug().WriteToLog(session_id);
  }
};

// The deepest error of the chain.
const Error& Cause(const Error& err);
// Whether the chain ends in this condition.
bool Is(const Error& err, std::error_code code);

// Drops the empty values; nothing when nothing is left, otherwise one combined error.
std::optional<Error> Combine(std::vector<std::optional<Error>> errs);

// The engine's own conditions that callers test for.
enum class Errc {
  eof = 1,             // end of stream
  unexpected_eof,      // stream ended inside a record
  closed_pipe,         // write or read on a closed pipe or connection
  read_timeout,        // "IO timeout"
  not_timeout_reader,  // "not a TimeoutReader"
  buffer_full,         // "buffer full"
  no_clue,             // "not enough information for making a decision"
};
const std::error_category& Category();
inline std::error_code make_error_code(Errc e) { return {static_cast<int>(e), Category()}; }
inline Error Sentinel(Errc e) { return Error(make_error_code(e)); }

}  // namespace zerran::common::errors

template <>
struct std::is_error_code_enum<zerran::common::errors::Errc> : std::true_type {};

namespace zerran {
using common::errors::Error;
using common::errors::Result;
using common::errors::unexpected;
}  // namespace zerran

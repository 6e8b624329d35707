/*
 * Turns severities and error codes into text and keeps the chain of causes behind an error. An
 * Error holds one Data record or none; a missing record reads as empty text and severity Info.
 * Base hangs an inner error below a record, and Text, GetSeverity, Cause and Is follow the chain
 * from the outer record inwards. Inner errors are shared and const, so copying an error copies
 * just its outer record.
 */
#include "zerran-core/common/errors/errors.h"

namespace zerran::common::log {
std::string_view SeverityName(Severity s) {
  switch (s) {
    case Severity::Error: return "Error";
    case Severity::Warning: return "Warning";
    case Severity::Info: return "Info";
    case Severity::Debug: return "Debug";
    case Severity::Unknown: break;
  }
  return "Unknown";
}
}  // namespace zerran::common::log

namespace zerran::common::errors {
namespace {

class EngineCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "zerran"; }
  std::string message(int value) const override {
    switch (static_cast<Errc>(value)) {
      case Errc::eof: return "EOF";
      case Errc::unexpected_eof: return "unexpected EOF";
      case Errc::closed_pipe: return "io: read/write on closed pipe";
      case Errc::read_timeout: return "IO timeout";
      case Errc::not_timeout_reader: return "not a TimeoutReader";
      case Errc::buffer_full: return "buffer full";
      case Errc::no_clue: return "not enough information for making a decision";
    }
    return "unknown error";
  }
};

}  // namespace

// Error categories compare by address, so codes made from Errc match in Is only because they share
// this one object.
const std::error_category& Category() {
  // Never destroyed: engine threads may still end a read with one of its errors while the process
  // exits and static objects go away.
  static const EngineCategory* category = new EngineCategory;
  return *category;
}

Error::Error(std::error_code code) : d_(std::make_unique<Data>()) {
  d_->message = code.message();
  d_->code = code;
}

Error::Error(std::string_view path, std::string message) : d_(std::make_unique<Data>()) {
  // The path is a view: the characters it points to must outlive the error and its copies, as a
  // string literal does.
  d_->path = path;
  d_->message = std::move(message);
}

Error::Error(const Error& other) : d_(other.d_ ? std::make_unique<Data>(*other.d_) : nullptr) {}

Error& Error::operator=(const Error& other) {
  if (this != &other) d_ = other.d_ ? std::make_unique<Data>(*other.d_) : nullptr;
  return *this;
}

Error::~Error() = default;

const std::string& Error::Message() const {
  static const std::string empty;
  return d_ ? d_->message : empty;
}

const std::vector<std::string>& Error::Prefixes() const {
  static const std::vector<std::string> none;
  return d_ ? d_->prefix : none;
}

// With prefix 7, path common/log, message x and an inner EOF the result is "[7] common/log: x >
// EOF".
std::string Error::Text() const {
  if (!d_) return {};
  std::string out;
  for (const auto& p : d_->prefix) {
    out += '[';
    out += p;
    out += "] ";
  }
  if (!d_->path.empty()) {
    out += d_->path;
    out += ": ";
  }
  out += d_->message;
  if (d_->inner) {
    // A record with neither origin nor message only marks its inner error (a transparent wrapper).
    if (!d_->path.empty() || !d_->message.empty()) out += " > ";
    out += d_->inner->Text();
  }
  return out;
}

Error& Error::Base(Error inner) & {
  Mut().inner = std::make_shared<const Error>(std::move(inner));
  return *this;
}

Severity Error::GetSeverity() const {
  if (!d_) return Severity::Info;
  if (d_->inner) {
    Severity s = d_->inner->GetSeverity();
    // A smaller number is more severe: own Info (3) over an inner Warning (2) gives Warning, while
    // own Error (1) stays Error.
    if (static_cast<int>(s) < static_cast<int>(d_->severity)) return s;
  }
  return d_->severity;
}

const Error& Cause(const Error& err) {
  const Error* e = &err;
  while (e->Inner() != nullptr) e = e->Inner();
  return *e;
}

// Tests the code of each link, so a code set on an outer record by WithCode matches too, not only
// the deepest one.
bool Is(const Error& err, std::error_code code) {
  for (const Error* e = &err; e != nullptr; e = e->Inner()) {
    if (e->Code() == code) return true;
  }
  return false;
}

// Two errors a and b give "multierr: a | b | ". Just the text is carried over: the combined record
// has no inner error and no code, and its severity is Info.
std::optional<Error> Combine(std::vector<std::optional<Error>> errs) {
  std::string text = "multierr: ";
  bool any = false;
  for (const auto& e : errs) {
    if (!e) continue;
    any = true;
    text += e->Text();
    text += " | ";
  }
  if (!any) return std::nullopt;
  return Error({}, std::move(text));
}

}  // namespace zerran::common::errors

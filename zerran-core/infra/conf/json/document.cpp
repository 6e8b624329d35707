#include "zerran-core/infra/conf/json/document.h"

#include <array>
#include <charconv>

namespace zerran::infra::conf::json {
namespace {

using common::errors::Errc;

// Room the text of a usual document fits in without growing.
constexpr std::size_t kInitialRoom = 10240;

Error ParserError(const std::exception& e) { return Error({}, e.what()); }

// Nesting deeper than this is refused: what reads the value later (copies, comparisons, the
// section decoders) follows it by recursion, and a document from a URL must not exhaust the stack.
constexpr std::size_t kMaxDepth = 10000;

// Builds the value like the library's own builder, counting the depth on the way.
class DepthLimitedBuilder {
 public:
  explicit DepthLimitedBuilder(Json& out) : dom_(out, true) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return Deeper() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return Deeper() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <typename Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    return dom_.parse_error(position, token, ex);
  }

  bool too_deep() const { return too_deep_; }

 private:
  bool Deeper() {
    if (++depth_ <= kMaxDepth) return true;
    too_deep_ = true;
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

// Offset of the first bracket opened beyond the depth limit.
std::size_t TooDeepOffset(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxDepth) return i;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return text.size();
}

// The first value only: the parser is told not to look for the end of the input after it.
Result<Json> ParseFirstValue(std::string_view filtered) {
  Json value;
  try {
    DepthLimitedBuilder builder(value);
    Json::sax_parse(filtered.begin(), filtered.end(), &builder, nlohmann::detail::input_format_t::json, false);
    if (builder.too_deep()) {
      return unexpected(PositionError(filtered, TooDeepOffset(filtered), Error({}, "exceeded max depth")));
    }
  } catch (const Json::parse_error& e) {
    // The parser's byte counts the bytes it had read, the offending one included, so the offset of
    // that byte is one less. Counting the lines before it, rather than through it, keeps a bad
    // newline (inside a string) on the line where it was met. Input that ends inside the value
    // reads one past the end and so gets no position.
    if (e.byte == 0) return unexpected(conf::NewError("failed to read config file").Base(ParserError(e)));
    return unexpected(PositionError(filtered, e.byte - 1, ParserError(e)));
  } catch (const Json::exception& e) {
    return unexpected(conf::NewError("failed to read config file").Base(ParserError(e)));
  }
  return value;
}

// Walks the structure of JSON text without building values: enough to find where a value starts.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::size_t pos() const { return pos_; }
  void Seek(std::size_t pos) { pos_ = pos; }
  bool At(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool Eat(char c) {
    if (!At(c)) return false;
    ++pos_;
    return true;
  }

  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // A string at pos: its text between the quotes, still escaped; pos moves past it.
  std::optional<std::string_view> RawString() {
    if (!Eat('"')) return std::nullopt;
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
    if (pos_ >= text_.size()) return std::nullopt;
    return text_.substr(start, pos_++ - start);
  }

  // Moves past the value at pos. Nesting is followed by counting, not by recursion, so depth costs
  // no stack.
  bool SkipValue() {
    std::size_t depth = 0;
    do {
      if (pos_ >= text_.size()) return false;
      const char c = text_[pos_];
      if (c == '"') {
        if (!RawString()) return false;
      } else if (c == '{' || c == '[') {
        ++depth;
        ++pos_;
      } else if (c == '}' || c == ']') {
        if (depth == 0) return false;
        --depth;
        ++pos_;
      } else if (depth > 0) {
        ++pos_;  // separators, white space and scalars inside a container
      } else {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && std::string_view(",]} \t\r\n").find(text_[pos_]) == std::string_view::npos) ++pos_;
        return pos_ > start;
      }
    } while (depth > 0);
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool KeyEquals(std::string_view raw, const std::string& key) {
  if (raw.find('\\') == std::string_view::npos) return raw == key;
  std::string quoted;
  quoted.reserve(raw.size() + 2);
  quoted.append(1, '"').append(raw).append(1, '"');
  try {
    return Json::parse(quoted).get_ref<const std::string&>() == key;
  } catch (const Json::exception&) {
    return false;
  }
}

std::optional<std::size_t> ArrayIndex(const std::string& token) {
  if (token.empty() || (token.size() > 1 && token[0] == '0')) return std::nullopt;
  std::size_t index = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
  if (ec != std::errc{} || end != token.data() + token.size()) return std::nullopt;
  return index;
}

// Offset of the member's value in the object at the scanner's place; the last one when the key
// is there more than once, as the parser keeps the last.
std::optional<std::size_t> FindMember(Scanner& s, const std::string& key) {
  std::optional<std::size_t> found;
  s.Eat('{');
  s.SkipSpace();
  if (s.Eat('}')) return found;
  for (;;) {
    s.SkipSpace();
    auto raw = s.RawString();
    if (!raw) return std::nullopt;
    s.SkipSpace();
    if (!s.Eat(':')) return std::nullopt;
    s.SkipSpace();
    if (KeyEquals(*raw, key)) found = s.pos();
    if (!s.SkipValue()) return std::nullopt;
    s.SkipSpace();
    if (s.Eat('}')) return found;
    if (!s.Eat(',')) return std::nullopt;
  }
}

std::optional<std::size_t> FindItem(Scanner& s, std::size_t index) {
  s.Eat('[');
  s.SkipSpace();
  if (s.At(']')) return std::nullopt;
  for (std::size_t i = 0;; ++i) {
    s.SkipSpace();
    if (i == index) return s.pos();
    if (!s.SkipValue()) return std::nullopt;
    s.SkipSpace();
    if (!s.Eat(',')) return std::nullopt;
  }
}

}  // namespace

Result<Document> DecodeDocument(Source source) {
  Reader reader(std::move(source));
  Document doc;
  doc.filtered.reserve(kInitialRoom);
  std::array<char, 4096> chunk{};
  for (;;) {
    auto n = reader.Read(chunk);
    if (!n) {
      if (common::errors::Is(n.error(), Errc::eof)) break;
      return unexpected(conf::NewError("failed to read config file").Base(std::move(n.error())));
    }
    doc.filtered.append(chunk.data(), *n);
  }
  auto value = ParseFirstValue(doc.filtered);
  if (!value) return unexpected(std::move(value.error()));
  doc.value = std::move(*value);
  return doc;
}

Result<Json> DecodeJSONDocument(std::string_view source_text) {
  auto doc = DecodeDocument(FromString(source_text));
  if (!doc) return unexpected(std::move(doc.error()));
  return std::move(doc->value);
}

Result<std::size_t> LocateOffset(std::string_view filtered_text, const Json::json_pointer& where) {
  std::vector<std::string> tokens;
  for (auto p = where; !p.empty(); p.pop_back()) tokens.push_back(p.back());
  const auto missing = [&] { return unexpected(conf::NewError("no value at ", where.to_string())); };

  Scanner s(filtered_text);
  // The parser passes over a byte order mark at the start; so does the walk.
  if (filtered_text.starts_with("\xEF\xBB\xBF")) s.Seek(3);
  s.SkipSpace();
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
    std::optional<std::size_t> at;
    if (s.At('{')) {
      at = FindMember(s, *it);
    } else if (s.At('[')) {
      if (auto index = ArrayIndex(*it)) at = FindItem(s, *index);
    }
    if (!at) return missing();
    s.Seek(*at);
  }
  if (s.pos() >= filtered_text.size()) return missing();
  return s.pos();
}

Error PositionError(std::string_view filtered_text, std::size_t offset, Error inner) {
  if (offset >= filtered_text.size()) return conf::NewError("failed to read config file").Base(std::move(inner));
  std::size_t line = 1;
  std::size_t column = 0;
  for (const char c : filtered_text.substr(0, offset)) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return conf::NewError("failed to read config file at line ", line, " char ", column).Base(std::move(inner));
}

}  // namespace zerran::infra::conf::json

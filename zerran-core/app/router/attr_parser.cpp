// Tokens and grammar of attribute expressions. The grammar is the expression part of the
// Python-style configuration language, cut to what a routing condition needs; whatever lies
// outside it is refused by name so that a user learns what to write instead.
#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "zerran-core/app/router/attr_syntax.h"
#include "zerran-core/app/router/errors.h"

namespace zerran::app::router::attr {
namespace {

using common::errors::Error;
using common::errors::Result;
using common::errors::unexpected;

enum class TokKind { End, String, Int, Name, Punct };

struct Token {
  TokKind kind = TokKind::End;
  // Counted in bytes from 1, at the token's first byte.
  std::size_t column = 0;
  std::string text;  // the name, the punctuation, or the decoded string
  std::int64_t number = 0;
};

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNamePart(char c) { return IsNameStart(c) || IsDigit(c); }

// Returns -1 for anything that is not a hexadecimal digit, which callers use as the test.
int HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns the text into tokens in one pass from left to right and stops at the first error. Each
// reading method starts with i_ on the token's first byte and leaves it just past the last one.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  Result<std::vector<Token>> Run() {
    std::vector<Token> tokens;
    while (true) {
      SkipBlanks();
      Token t;
      t.column = i_ + 1;
      // The list closes with an End token, even for an empty text. The parser relies on it to look
      // at the current token without a bounds check.
      if (i_ == text_.size()) {
        tokens.push_back(std::move(t));
        return tokens;
      }
      const char c = text_[i_];
      Result<void> done;
      // The raw prefix must be tested before names, or r'\d' would be read as the name r followed
      // by a string. An r with no quote right after it still starts a name.
      if (c == '\'' || c == '"' || ((c == 'r' || c == 'R') && i_ + 1 < text_.size() && (text_[i_ + 1] == '\'' || text_[i_ + 1] == '"'))) {
        done = LexString(t);
      } else if (IsDigit(c)) {
        done = LexInt(t);
      } else if (IsNameStart(c)) {
        t.kind = TokKind::Name;
        const std::size_t start = i_;
        while (i_ < text_.size() && IsNamePart(text_[i_])) ++i_;
        t.text = text_.substr(start, i_ - start);
      } else {
        done = LexPunct(t);
      }
      if (!done) return unexpected(std::move(done.error()));
      tokens.push_back(std::move(t));
    }
  }

 private:
  // Line breaks are blanks: the whole expression sits inside one pair of brackets.
  void SkipBlanks() {
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i_;
      } else if (c == '#') {
        while (i_ < text_.size() && text_[i_] != '\n') ++i_;
      } else {
        break;
      }
    }
  }

  Result<void> LexString(Token& t) {
    t.kind = TokKind::String;
    bool raw = false;
    if (text_[i_] == 'r' || text_[i_] == 'R') {
      raw = true;
      ++i_;
    }
    const char quote = text_[i_];
    // Near the end of the text substr returns fewer than three bytes, which simply fails to match.
    // In '' the third byte is no quote, so it is an ordinary string that closes at once.
    const bool triple = text_.substr(i_, 3) == std::string(3, quote);
    i_ += triple ? 3 : 1;
    while (true) {
      if (i_ >= text_.size()) return unexpected(AtColumn(t.column, "unterminated string"));
      const char c = text_[i_];
      // Inside triple quotes a single quote mark is content; three in a row are needed to end the
      // string.
      if (c == quote && (!triple || text_.substr(i_, 3) == std::string(3, quote))) {
        i_ += triple ? 3 : 1;
        return {};
      }
      if (c == '\n' && !triple) return unexpected(AtColumn(t.column, "unterminated string"));
      if (c != '\\') {
        t.text += c;
        ++i_;
        continue;
      }
      if (i_ + 1 >= text_.size()) return unexpected(AtColumn(t.column, "unterminated string"));
      if (raw) {
        // A raw string keeps the backslash, and the backslash keeps a quote from ending it.
        t.text += c;
        // So r'\'' holds two bytes, a backslash and a quote.
        t.text += text_[i_ + 1];
        i_ += 2;
        continue;
      }
      auto escaped = Escape(t);
      if (!escaped) return unexpected(std::move(escaped.error()));
    }
  }

  Result<void> Escape(Token& t) {
    // The column of the backslash, counted from 1, so that an error points at the escape and not
    // at the start of the string.
    const std::size_t at = i_ + 1;
    const char e = text_[i_ + 1];
    i_ += 2;
    // The two strings are matched by position, so an escape added to one needs its byte at the
    // same place in the other.
    static constexpr std::string_view kFrom = "abfnrtv\\'\"";
    static constexpr std::string_view kTo = "\a\b\f\n\r\t\v\\'\"";
    if (const auto k = kFrom.find(e); k != std::string_view::npos) {
      t.text += kTo[k];
      return {};
    }
    if (e == '\n') return {};  // a continued line
    if (e >= '0' && e <= '7') {
      int value = e - '0';
      // Up to three octal digits in all: \101 is 1, then 8, then 65, the letter A. Three digits
      // can reach 511, hence the check that the value fits a byte; \400 is 256 and is refused.
      for (int n = 0; n < 2 && i_ < text_.size() && text_[i_] >= '0' && text_[i_] <= '7'; ++n) value = value * 8 + (text_[i_++] - '0');
      if (value > 255) return unexpected(AtColumn(at, "octal escape out of range"));
      t.text += static_cast<char>(value);
      return {};
    }
    if (e == 'x') {
      // The length is tested first, so the two digits are not read past the end of the text.
      if (i_ + 2 > text_.size() || HexDigit(text_[i_]) < 0 || HexDigit(text_[i_ + 1]) < 0) {
        return unexpected(AtColumn(at, "\\x needs two hexadecimal digits"));
      }
      t.text += static_cast<char>(HexDigit(text_[i_]) * 16 + HexDigit(text_[i_ + 1]));
      i_ += 2;
      return {};
    }
    return unexpected(AtColumn(at, std::string("invalid escape sequence \\") + e));
  }

  Result<void> LexInt(Token& t) {
    t.kind = TokKind::Int;
    const std::size_t start = i_;
    int base = 10;
    if (text_[i_] == '0' && i_ + 1 < text_.size() && (text_[i_ + 1] == 'x' || text_[i_ + 1] == 'X')) {
      base = 16;
      // The prefix is skipped because from_chars does not accept it. With nothing after it, as in
      // a bare 0x, the conversion fails and the number is refused.
      i_ += 2;
    }
    const std::size_t digits = i_;
    while (i_ < text_.size() && (IsNamePart(text_[i_]))) ++i_;
    // The body takes in letters and underscores as well, so that 12ab is refused as one bad number
    // instead of being split into 12 and a name.
    const std::string_view body = text_.substr(digits, i_ - digits);
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), t.number, base);
    if (ec == std::errc::result_out_of_range) return unexpected(AtColumn(t.column, "integer too large"));
    // The conversion must use the whole body, and a decimal may not begin with a zero unless it is
    // just 0: 007 is refused, 0x07 is 7. A minus sign is a token of its own, so
    // 9223372036854775807 is the largest value and -9223372036854775808 cannot be written.
    if (ec != std::errc() || end != body.data() + body.size() || (base == 10 && body.size() > 1 && body[0] == '0')) {
      return unexpected(AtColumn(t.column, "invalid number " + std::string(text_.substr(start, i_ - start))));
    }
    return {};
  }

  Result<void> LexPunct(Token& t) {
    t.kind = TokKind::Punct;
    // A longer spelling before its prefixes, so that "==" is not read as "=" twice. Operators the
    // conditions lack (and the "&&" and "||" of other languages) are still read, to be refused by
    // name.
    static constexpr std::array<std::string_view, 39> kPuncts = {
        "&&", "||", "**=", "//=", "<<=", ">>=", "==", "!=", "<=", ">=", "//", "**", "<<",
        ">>", "+=", "-=", "*=",  "/=",  "%=",  "&=",  "|=", "^=", "(",  ")",  "[",  "]",
        "{",  "}",  ",",   ".",   ":",   ";",   "<",   ">", "=",  "+",  "-",  "*",  "/"};
    static constexpr std::string_view kSingles = "%&|^~@!";
    for (const auto p : kPuncts) {
      // The first match wins, which is why the order of the table matters.
      if (text_.substr(i_, p.size()) == p) {
        t.text = p;
        i_ += p.size();
        return {};
      }
    }
    if (kSingles.find(text_[i_]) != std::string_view::npos) {
      t.text = text_.substr(i_++, 1);
      return {};
    }
    const unsigned char c = static_cast<unsigned char>(text_[i_]);
    // Only printable ASCII is echoed; a control byte or part of a multi-byte character would
    // garble the message.
    if (c >= 0x20 && c < 0x7f) return unexpected(AtColumn(t.column, std::string("unexpected character ") + text_[i_]));
    return unexpected(AtColumn(t.column, "unexpected byte outside a string"));
  }

  std::string_view text_;
  std::size_t i_ = 0;
};

// Words of the language that begin something a condition cannot hold.
constexpr std::array<std::string_view, 21> kUnsupportedWords = {
    "if", "else", "lambda", "for", "def", "return", "load", "pass", "break", "continue", "elif", "while", "as",
    "assert", "class", "del", "from", "global", "import", "is", "with"};

// Limits two things separately: the nesting of the parse, counted in depth_, and the height of the
// chains that are built in loops.
constexpr std::size_t kMaxDepth = 100;

// A recursive descent parser with one method per level of binding, loosest first: Expression,
// Binary for "or" and "and", NotTest, Comparison, Unary, Primary, Operand. Each takes the tokens
// it understands and leaves the next one for its caller. The first error ends the parse, so no
// state is restored after a failure.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  Result<NodePtr> Run() {
    auto root = Expression();
    if (!root) return root;
    // A complete expression followed by more tokens ends up here: in attrs['a'] + 'b' the plus is
    // left over and is refused by name.
    if (Peek().kind != TokKind::End) return unexpected(Unexpected(Peek(), "an operator or the end of the expression"));
    return root;
  }

 private:
  const Token& Peek() const { return tokens_[i_]; }
  // The final End token is returned but not passed, so the position stays valid however often this
  // is called. The reference points into the token list, which does not change during the parse.
  const Token& Take() { return tokens_[i_ < tokens_.size() - 1 ? i_++ : i_]; }
  // The kind is checked along with the text, so the string '==' is not mistaken for the operator;
  // IsWord does the same for a string such as 'or'.
  bool IsPunct(std::string_view p) const { return Peek().kind == TokKind::Punct && Peek().text == p; }
  bool IsWord(std::string_view w) const { return Peek().kind == TokKind::Name && Peek().text == w; }

  static std::string Describe(const Token& t) {
    switch (t.kind) {
      case TokKind::End: return "the end of the expression";
      case TokKind::String: return "a string";
      case TokKind::Int: return "a number";
      default: return "\"" + t.text + "\"";
    }
  }

  // Picks the most helpful message for a token that does not fit: a hint for "=", a refusal by
  // name for foreign operators and words, and otherwise what was found and what was wanted.
  static Error Unexpected(const Token& t, std::string_view wanted) {
    if (t.kind == TokKind::Punct) {
      if (t.text == "=") return AtColumn(t.column, "\"=\" assigns; compare with \"==\"");
      if (t.text != "(" && t.text != ")" && t.text != "[" && t.text != "]" && t.text != "," && t.text != ".") {
        return AtColumn(t.column, "operator \"" + t.text + "\" is not supported in attribute conditions");
      }
    }
    if (t.kind == TokKind::Name) {
      for (const auto w : kUnsupportedWords) {
        if (t.text == w) return AtColumn(t.column, "\"" + t.text + "\" is not supported in attribute conditions");
      }
    }
    return AtColumn(t.column, "got " + Describe(t) + ", want " + std::string(wanted));
  }

  static std::unique_ptr<Node> Make(NodeKind kind, std::size_t column, std::vector<NodePtr> operands = {}) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    n->column = column;
    n->operands = std::move(operands);
    // One more than the tallest operand. Operands must not be null, and a node without any keeps
    // its initial height.
    for (const auto& o : n->operands) n->height = std::max(n->height, o->height + 1);
    return n;
  }

  // Chains (a or b or ..., a[b][c]...) grow the tree without nesting the parse, so their height
  // is checked as they grow.
  static Result<void> CheckHeight(const Node& n) {
    if (n.height > kMaxDepth) return unexpected(AtColumn(n.column, "expression nested too deeply"));
    return {};
  }

  // Nesting costs stack on the parse and on every evaluation; real conditions are shallow.
  Result<void> Enter(std::size_t column) {
    // Callers lower the count again once the nested part has returned. A refusal leaves it raised,
    // which does no harm as the parse ends there.
    if (++depth_ > kMaxDepth) return unexpected(AtColumn(column, "expression nested too deeply"));
    return {};
  }

  Result<NodePtr> Expression() {
    // Brackets, indexes and arguments all come back through here, so each level of them costs one.
    auto entered = Enter(Peek().column);
    if (!entered) return unexpected(std::move(entered.error()));
    auto n = Binary(NodeKind::Or, "or");
    --depth_;
    return n;
  }

  // `or` binds loosest, then `and`; both group to the left.
  Result<NodePtr> Binary(NodeKind kind, std::string_view word) {
    // The "or" level asks the "and" level for its operands, which in turn asks NotTest. So a or b
    // and c becomes a or (b and c).
    auto left = kind == NodeKind::Or ? Binary(NodeKind::And, "and") : NotTest();
    if (!left) return left;
    while (IsWord(word)) {
      const std::size_t column = Take().column;
      auto right = kind == NodeKind::Or ? Binary(NodeKind::And, "and") : NotTest();
      if (!right) return right;
      std::vector<NodePtr> ops;
      // The tree so far becomes the left operand of the new node: a or b or c is built as (a or b)
      // or c, one level taller with each further word.
      ops.push_back(std::move(*left));
      ops.push_back(std::move(*right));
      *left = Make(kind, column, std::move(ops));
      if (auto high = CheckHeight(**left); !high) return unexpected(std::move(high.error()));
    }
    return left;
  }

  Result<NodePtr> NotTest() {
    // "not" binds looser than a comparison, so not a == b negates the whole of a == b.
    if (!IsWord("not")) return Comparison();
    const std::size_t column = Take().column;
    // A run of "not" recurses without passing through Expression, so it has to count its own
    // depth.
    auto entered = Enter(column);
    if (!entered) return unexpected(std::move(entered.error()));
    auto operand = NotTest();
    --depth_;
    if (!operand) return operand;
    std::vector<NodePtr> ops;
    ops.push_back(std::move(*operand));
    return Make(NodeKind::Not, column, std::move(ops));
  }

  std::optional<CompareOp> ComparisonOperator() {
    static constexpr std::array<std::pair<std::string_view, CompareOp>, 6> kOps = {
        {{"==", CompareOp::Eq}, {"!=", CompareOp::Ne}, {"<", CompareOp::Lt}, {"<=", CompareOp::Le}, {">", CompareOp::Gt}, {">=", CompareOp::Ge}}};
    for (const auto& [text, op] : kOps) {
      if (IsPunct(text)) {
        Take();
        return op;
      }
    }
    if (IsWord("in")) {
      Take();
      return CompareOp::In;
    }
    // Looks one token ahead before taking anything. A "not" without "in" after it is left in
    // place, for the caller to report.
    if (IsWord("not") && i_ + 1 < tokens_.size() && tokens_[i_ + 1].kind == TokKind::Name && tokens_[i_ + 1].text == "in") {
      Take();
      Take();
      return CompareOp::NotIn;
    }
    return std::nullopt;
  }

  Result<NodePtr> Comparison() {
    auto left = Unary();
    if (!left) return left;
    // Read before the operator is taken, so that evaluation errors point at the operator and not
    // at the left side.
    const std::size_t column = Peek().column;
    const auto op = ComparisonOperator();
    if (!op) return left;
    auto right = Unary();
    if (!right) return right;
    // In Python 1 < 2 < 3 means 1 < 2 and 2 < 3. Grouping it to the left would instead compare a
    // bool with 3, so a second operator is refused outright.
    if (IsPunct("==") || IsPunct("!=") || IsPunct("<") || IsPunct("<=") || IsPunct(">") || IsPunct(">=") || IsWord("in") ||
        (IsWord("not") && i_ + 1 < tokens_.size() && tokens_[i_ + 1].text == "in")) {
      return unexpected(AtColumn(Peek().column, "comparisons cannot be chained; join them with \"and\""));
    }
    std::vector<NodePtr> ops;
    ops.push_back(std::move(*left));
    ops.push_back(std::move(*right));
    auto n = Make(NodeKind::Compare, column, std::move(ops));
    n->compare = *op;
    return n;
  }

  Result<NodePtr> Unary() {
    // The minus binds looser than indexing and calls: -x[0] negates the item, not x. It is kept as
    // a node even before a plain number, and evaluation does the negation.
    if (!IsPunct("-")) return Primary();
    const std::size_t column = Take().column;
    auto entered = Enter(column);
    if (!entered) return unexpected(std::move(entered.error()));
    auto operand = Unary();
    --depth_;
    if (!operand) return operand;
    std::vector<NodePtr> ops;
    ops.push_back(std::move(*operand));
    return Make(NodeKind::Negate, column, std::move(ops));
  }

  Result<NodePtr> Primary() {
    auto n = Operand();
    if (!n) return n;
    // Each suffix wraps what has been read so far, so attrs['a'].lower()[0] becomes an index of a
    // call of an index of attrs.
    while (true) {
      if (IsPunct("[")) {
        const std::size_t column = Take().column;
        // Tested both before and after the index, so that x[:2] and x[1:] get the same message.
        if (IsPunct(":")) return unexpected(AtColumn(Peek().column, "slices are not supported in attribute conditions"));
        auto index = Expression();
        if (!index) return index;
        if (IsPunct(":")) return unexpected(AtColumn(Peek().column, "slices are not supported in attribute conditions"));
        if (!IsPunct("]")) return unexpected(Unexpected(Peek(), "\"]\""));
        Take();
        std::vector<NodePtr> ops;
        ops.push_back(std::move(*n));
        ops.push_back(std::move(*index));
        *n = Make(NodeKind::Index, column, std::move(ops));
        if (auto high = CheckHeight(**n); !high) return unexpected(std::move(high.error()));
      } else if (IsPunct(".")) {
        Take();
        auto call = MethodCall(std::move(*n));
        if (!call) return call;
        *n = std::move(*call);
        if (auto high = CheckHeight(**n); !high) return unexpected(std::move(high.error()));
      } else if (IsPunct("(")) {
        return unexpected(AtColumn(Peek().column, "only the methods of strings and of attrs can be called"));
      } else {
        return n;
      }
    }
  }

  Result<NodePtr> MethodCall(NodePtr receiver) {
    const Token& name = Peek();
    if (name.kind != TokKind::Name) return unexpected(Unexpected(name, "a method name"));
    struct Known {
      std::string_view name;
      Method method;
      // The limits are enforced below, and evaluation relies on them: it reads the first argument
      // of a method that needs one without checking that it exists.
      std::size_t min_args, max_args;
    };
    static constexpr std::array<Known, 6> kMethods = {{{"startswith", Method::StartsWith, 1, 1},
                                                       {"endswith", Method::EndsWith, 1, 1},
                                                       {"lower", Method::Lower, 0, 0},
                                                       {"upper", Method::Upper, 0, 0},
                                                       {"strip", Method::Strip, 0, 0},
                                                       {"get", Method::Get, 1, 2}}};
    const Known* known = nullptr;
    for (const auto& k : kMethods) {
      if (name.text == k.name) known = &k;
    }
    if (known == nullptr) {
      return unexpected(AtColumn(
          name.column, "method " + name.text + " is not supported; the methods are startswith, endswith, lower, upper, strip and get"));
    }
    const std::size_t column = Take().column;
    if (!IsPunct("(")) return unexpected(Unexpected(Peek(), "\"(\" to call " + name.text));
    Take();
    std::vector<NodePtr> ops;
    ops.push_back(std::move(receiver));
    // A trailing comma is accepted, as in get('a',), which passes one argument. A comma with
    // nothing before it fails in Expression.
    while (!IsPunct(")")) {
      auto arg = Expression();
      if (!arg) return arg;
      ops.push_back(std::move(*arg));
      if (IsPunct(",")) {
        Take();
      } else if (!IsPunct(")")) {
        return unexpected(Unexpected(Peek(), "\",\" or \")\""));
      }
    }
    Take();
    // The receiver holds the first place among the operands and is not an argument.
    const std::size_t args = ops.size() - 1;
    if (args < known->min_args || args > known->max_args) {
      const std::string wanted = known->min_args == known->max_args
                                     ? std::to_string(known->min_args)
                                     : std::to_string(known->min_args) + " or " + std::to_string(known->max_args);
      return unexpected(AtColumn(column, std::string(known->name) + " takes " + wanted + " argument(s), got " +
                                                     std::to_string(args)));
    }
    auto n = Make(NodeKind::Call, column, std::move(ops));
    n->method = known->method;
    return n;
  }

  // The items up to `close`; a trailing comma is allowed. Whether there was a comma at all tells
  // a parenthesised expression from a tuple.
  Result<std::vector<NodePtr>> Items(std::string_view close, bool& saw_comma) {
    std::vector<NodePtr> items;
    // Saw_comma is set but not cleared here, so the caller must pass it in as false.
    while (!IsPunct(close)) {
      auto item = Expression();
      if (!item) return unexpected(std::move(item.error()));
      items.push_back(std::move(*item));
      if (IsPunct(",")) {
        Take();
        saw_comma = true;
      } else if (!IsPunct(close)) {
        return unexpected(Unexpected(Peek(), "\",\" or \"" + std::string(close) + "\""));
      }
    }
    Take();
    return items;
  }

  Result<NodePtr> Operand() {
    const Token& t = Peek();
    const std::size_t column = t.column;
    switch (t.kind) {
      case TokKind::String:
      case TokKind::Int: {
        auto n = Make(NodeKind::Literal, column);
        if (t.kind == TokKind::String) {
          n->literal = t.text;
        } else {
          n->literal = t.number;
        }
        Take();
        return n;
      }
      case TokKind::Name: {
        // Starts as a literal; attrs then changes the kind, and the constants fill in the value.
        auto n = Make(NodeKind::Literal, column);
        if (t.text == "attrs") {
          n->kind = NodeKind::Attrs;
        } else if (t.text == "True" || t.text == "False") {
          n->literal = t.text == "True";
        } else if (t.text == "None") {
          n->literal = NoneLiteral{};
        } else {
          for (const auto w : kUnsupportedWords) {
            // The wanted text can be empty because the word is in the table, and Unexpected
            // returns its refusal before using it.
            if (t.text == w) return unexpected(Unexpected(t, ""));
          }
          // These words have a meaning in the language, so calling them undefined would mislead.
          // This is where a == not b fails, since "not" cannot begin the operand of a comparison.
          if (t.text == "and" || t.text == "or" || t.text == "in" || t.text == "not") return unexpected(Unexpected(t, "a value"));
          return unexpected(AtColumn(column, "undefined: " + t.text + " (the only name is attrs)"));
        }
        Take();
        return n;
      }
      case TokKind::Punct:
        if (t.text == "(" || t.text == "[") {
          const bool list = t.text == "[";
          Take();
          bool saw_comma = false;
          auto items = Items(list ? "]" : ")", saw_comma);
          if (!items) return unexpected(std::move(items.error()));
          // (1) is the number itself and adds no node, (1,) is a tuple of one item, and () is an
          // empty tuple.
          if (!list && items->size() == 1 && !saw_comma) return std::move(items->front());
          return Make(list ? NodeKind::List : NodeKind::Tuple, column, std::move(*items));
        }
        if (t.text == "{") return unexpected(AtColumn(column, "dictionaries cannot be written in attribute conditions"));
        return unexpected(Unexpected(t, "a value"));
      case TokKind::End:
        return unexpected(Unexpected(t, "a value"));
    }
    return unexpected(Unexpected(t, "a value"));
  }

  std::vector<Token> tokens_;
  std::size_t i_ = 0;
  std::size_t depth_ = 0;
};

}  // namespace

// Shared with evaluation, so errors found while parsing and while running give positions in the
// same form.
Error AtColumn(std::size_t column, std::string_view message) { return NewError("column ", column, ": ", message); }

Result<NodePtr> Parse(std::string_view text) {
  auto tokens = Lexer(text).Run();
  if (!tokens) return unexpected(std::move(tokens.error()));
  // One token means End alone, which is also the case for a text of only blanks and comments.
  if (tokens->size() == 1) return unexpected(AtColumn(1, "the expression is empty"));
  return Parser(std::move(*tokens)).Run();
}

std::string_view CompareOpName(CompareOp op) {
  switch (op) {
    case CompareOp::Eq: return "==";
    case CompareOp::Ne: return "!=";
    case CompareOp::Lt: return "<";
    case CompareOp::Le: return "<=";
    case CompareOp::Gt: return ">";
    case CompareOp::Ge: return ">=";
    case CompareOp::In: return "in";
    case CompareOp::NotIn: return "not in";
  }
  return "?";
}

// Used in the messages of evaluation, so the spellings should match the parser's table of methods.
std::string_view MethodName(Method m) {
  switch (m) {
    case Method::StartsWith: return "startswith";
    case Method::EndsWith: return "endswith";
    case Method::Lower: return "lower";
    case Method::Upper: return "upper";
    case Method::Strip: return "strip";
    case Method::Get: return "get";
  }
  return "?";
}

}  // namespace zerran::app::router::attr

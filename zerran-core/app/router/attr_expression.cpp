// Evaluation of attribute expressions: a walk over the parsed tree with the language's own
// rules for truth, equality, ordering and membership, so that a condition means here what it
// means to the person who wrote it.
#include "zerran-core/app/router/attr_expression.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

#include "zerran-core/app/router/attr_syntax.h"
#include "zerran-core/app/router/errors.h"
#include "zerran-core/common/strings/ascii.h"

namespace zerran::app::router {
namespace attr {
namespace {

using common::errors::Result;
using common::errors::unexpected;
using Attributes = common::session::Attributes;

// Declared ahead because the two types contain each other: a list holds values, and a value may
// hold a list. The vector accepts the incomplete type here, but Value must be complete before its
// items are used.
struct Value;
struct ListValue {
  std::vector<Value> items;
  bool tuple = false;
};
// Texts read from the attributes or the expression are views; only computed ones own their bytes.
struct Value {
  std::variant<NoneLiteral, bool, std::int64_t, std::string_view, std::string, ListValue, const Attributes*> v;
};

// Hides which of the two text alternatives a value holds. For a computed string the view points
// into x itself, so it must not outlive x or be used after x is moved from.
std::optional<std::string_view> TextOf(const Value& x) {
  if (const auto* s = std::get_if<std::string_view>(&x.v)) return *s;
  if (const auto* s = std::get_if<std::string>(&x.v)) return std::string_view(*s);
  return std::nullopt;
}

std::string TypeName(const Value& x) {
  if (TextOf(x)) return "string";
  if (std::holds_alternative<NoneLiteral>(x.v)) return "NoneType";
  if (std::holds_alternative<bool>(x.v)) return "bool";
  if (std::holds_alternative<std::int64_t>(x.v)) return "int";
  if (const auto* l = std::get_if<ListValue>(&x.v)) return l->tuple ? "tuple" : "list";
  // The one alternative left is the pointer to the attributes, which error messages call by its
  // Python name.
  return "dict";
}

// Emptiness and zero count as false, whatever a text says: '' is false, but '0' and 'False' are
// true.
bool Truth(const Value& x) {
  if (const auto s = TextOf(x)) return !s->empty();
  if (const auto* b = std::get_if<bool>(&x.v)) return *b;
  if (const auto* i = std::get_if<std::int64_t>(&x.v)) return *i != 0;
  if (const auto* l = std::get_if<ListValue>(&x.v)) return !l->items.empty();
  if (const auto* d = std::get_if<const Attributes*>(&x.v)) return !(*d)->empty();
  return false;  // None
}

// Values of different kinds are unequal, never an error; a list never equals a tuple.
bool Equal(const Value& a, const Value& b) {
  const auto ta = TextOf(a);
  const auto tb = TextOf(b);
  // Texts are settled before the alternatives are compared, because a view and an owned string
  // have different indexes. Without this, attrs['a'].lower() == 'x' would be false even when the
  // bytes match.
  if (ta || tb) return ta && tb && *ta == *tb;
  // A bool and an int are different kinds here, so True == 1 is false.
  if (a.v.index() != b.v.index()) return false;
  if (const auto* la = std::get_if<ListValue>(&a.v)) {
    const auto& lb = std::get<ListValue>(b.v);
    return la->tuple == lb.tuple && std::ranges::equal(la->items, lb.items, Equal);
  }
  if (const auto* da = std::get_if<const Attributes*>(&a.v)) return **da == *std::get<const Attributes*>(b.v);
  if (const auto* x = std::get_if<bool>(&a.v)) return *x == std::get<bool>(b.v);
  if (const auto* i = std::get_if<std::int64_t>(&a.v)) return *i == std::get<std::int64_t>(b.v);
  return true;  // both None
}

// Less than zero, zero or more than zero; only values of one ordered kind can be compared.
Result<int> Order(const Value& a, const Value& b, std::size_t column) {
  const auto mismatch = [&] {
    return unexpected(AtColumn(column, "cannot order " + TypeName(a) + " and " + TypeName(b)));
  };
  const auto ta = TextOf(a);
  const auto tb = TextOf(b);
  if (ta && tb) return ta->compare(*tb);
  // One text against a non-text, or two different alternatives, has no order; True < 2 is an
  // error, not a comparison of 1 with 2.
  if (ta || tb || a.v.index() != b.v.index()) return mismatch();
  if (const auto* i = std::get_if<std::int64_t>(&a.v)) {
    const auto j = std::get<std::int64_t>(b.v);
    return *i < j ? -1 : (*i > j ? 1 : 0);
  }
  if (const auto* x = std::get_if<bool>(&a.v)) return static_cast<int>(*x) - static_cast<int>(std::get<bool>(b.v));
  if (const auto* la = std::get_if<ListValue>(&a.v)) {
    const auto& lb = std::get<ListValue>(b.v);
    if (la->tuple != lb.tuple) return mismatch();
    // The first unequal pair decides, and later items are not looked at: [1, 'a'] against [2, 3]
    // gives -1 from 1 and 2, while ['a'] against [1] fails. When one list is a prefix of the
    // other, the shorter comes first, so [1] sorts before [1, 2].
    for (std::size_t k = 0; k < la->items.size() && k < lb.items.size(); ++k) {
      if (Equal(la->items[k], lb.items[k])) continue;
      return Order(la->items[k], lb.items[k], column);
    }
    return la->items.size() < lb.items.size() ? -1 : (la->items.size() > lb.items.size() ? 1 : 0);
  }
  return mismatch();
}

// `needle in haystack`: a substring of a text, an item of a list or tuple, a key of attrs.
Result<bool> Contains(const Value& needle, const Value& haystack, std::size_t column) {
  const auto text = TextOf(needle);
  if (const auto h = TextOf(haystack)) {
    if (!text) return unexpected(AtColumn(column, "'in <string>' requires a string on the left, not " + TypeName(needle)));
    // An empty needle is found at position 0, so '' is in any text.
    return h->find(*text) != std::string_view::npos;
  }
  if (const auto* l = std::get_if<ListValue>(&haystack.v)) {
    return std::ranges::any_of(l->items, [&](const Value& item) { return Equal(needle, item); });
  }
  if (const auto* d = std::get_if<const Attributes*>(&haystack.v)) {
    if (std::holds_alternative<ListValue>(needle.v) || std::holds_alternative<const Attributes*>(needle.v)) {
      return unexpected(AtColumn(column, "a " + TypeName(needle) + " cannot be a key of attrs"));
    }
    // Keys are texts, so None, a bool or an int is simply absent; a list, tuple or attrs was
    // refused above as something that cannot be a key.
    return text && (*d)->contains(*text);
  }
  return unexpected(AtColumn(column, "'in' needs a string, list, tuple or attrs on the right, not " + TypeName(haystack)));
}

// A position counted from the end when negative, as the language does.
Result<std::size_t> Position(const Value& index, std::size_t size, std::string_view of, std::size_t column) {
  const auto* i = std::get_if<std::int64_t>(&index.v);
  if (i == nullptr) return unexpected(AtColumn(column, std::string(of) + " index must be int, not " + TypeName(index)));
  const std::int64_t n = static_cast<std::int64_t>(size);
  // With size 3, index -1 becomes 2, while -4 becomes -1 and fails the range check, as does 3. The
  // error shows the index as it was written, not the adjusted one.
  const std::int64_t at = *i < 0 ? *i + n : *i;
  if (at < 0 || at >= n) {
    return unexpected(AtColumn(column, std::string(of) + " index " + std::to_string(*i) + " out of range [0:" + std::to_string(n) + ")"));
  }
  return static_cast<std::size_t>(at);
}

// Whether the text starts (or ends) with the argument, or with any text of a tuple argument.
Result<bool> Affix(std::string_view text, const Value& arg, bool start, std::size_t column) {
  const auto test = [&](std::string_view affix) { return start ? text.starts_with(affix) : text.ends_with(affix); };
  if (const auto a = TextOf(arg)) return test(*a);
  if (const auto* l = std::get_if<ListValue>(&arg.v); l != nullptr && l->tuple) {
    bool any = false;
    for (const auto& item : l->items) {
      const auto a = TextOf(item);
      if (!a) return unexpected(AtColumn(column, "a tuple of affixes holds strings only, not " + TypeName(item)));
      // The loop goes on after a match so that a wrong item is reported whatever the text: ('/a',
      // 1) fails even when '/a' fits. An empty tuple gives false.
      any = any || test(*a);
    }
    return any;
  }
  return unexpected(AtColumn(column, std::string(start ? "startswith" : "endswith") + " wants a string or a tuple of strings, not " +
                                         TypeName(arg)));
}

// Walks the tree recursively and returns the first error it meets. Results may hold views into the
// nodes or the attributes, or a pointer to the attributes, so both must outlive any value
// returned. It counts on the parser for the number of operands under each node and does not check
// it again.
class Evaluator {
 public:
  explicit Evaluator(const Attributes& attrs) : attrs_(attrs) {}

  Result<Value> Eval(const Node& n) const {
    switch (n.kind) {
      case NodeKind::Literal:
        return std::visit(
            [](const auto& l) -> Value {
              if constexpr (std::is_same_v<std::decay_t<decltype(l)>, std::string>) {
                // The node owns the string and outlives the evaluation, so a view saves a copy for
                // each request.
                return Value{std::string_view(l)};
              } else {
                return Value{l};
              }
            },
            n.literal);
      case NodeKind::Attrs: return Value{&attrs_};
      case NodeKind::List:
      case NodeKind::Tuple: {
        ListValue list{.tuple = n.kind == NodeKind::Tuple};
        for (const auto& o : n.operands) {
          auto item = Eval(*o);
          if (!item) return item;
          list.items.push_back(std::move(*item));
        }
        return Value{std::move(list)};
      }
      case NodeKind::Not: {
        auto x = Eval(*n.operands[0]);
        if (!x) return x;
        return Value{!Truth(*x)};
      }
      case NodeKind::Negate: {
        auto x = Eval(*n.operands[0]);
        if (!x) return x;
        const auto* i = std::get_if<std::int64_t>(&x->v);
        if (i == nullptr) return unexpected(AtColumn(n.column, "unary - needs an int, not " + TypeName(*x)));
        // The lowest int has no positive counterpart, and negating it would be undefined
        // behaviour.
        if (*i == std::numeric_limits<std::int64_t>::min()) return unexpected(AtColumn(n.column, "integer overflow"));
        return Value{-*i};
      }
      case NodeKind::Or:
      case NodeKind::And: {
        // The deciding operand is the answer, and the other is not evaluated.
        auto left = Eval(*n.operands[0]);
        if (!left) return left;
        // For "or" a true left side ends the matter, for "and" a false one. The operand itself is
        // returned, not a bool, so attrs.get('a') or 'x' yields a text. Skipping the right side is
        // what lets 'k' in attrs and attrs['k'] == '1' pass over a missing key without an error.
        if (Truth(*left) == (n.kind == NodeKind::Or)) return left;
        return Eval(*n.operands[1]);
      }
      case NodeKind::Compare: return Compare(n);
      case NodeKind::Index: return Index(n);
      case NodeKind::Call: return Call(n);
    }
    return unexpected(AtColumn(n.column, "unknown expression"));
  }

 private:
  Result<Value> Compare(const Node& n) const {
    auto a = Eval(*n.operands[0]);
    if (!a) return a;
    auto b = Eval(*n.operands[1]);
    if (!b) return b;
    // Equality and membership are answered first because they work on kinds that have no order;
    // the remaining four operators share one call to Order below.
    switch (n.compare) {
      case CompareOp::Eq: return Value{Equal(*a, *b)};
      case CompareOp::Ne: return Value{!Equal(*a, *b)};
      case CompareOp::In:
      case CompareOp::NotIn: {
        auto in = Contains(*a, *b, n.column);
        if (!in) return unexpected(std::move(in.error()));
        // For "in" the result stands as found; for "not in" the comparison with false flips it.
        return Value{*in == (n.compare == CompareOp::In)};
      }
      default: break;
    }
    auto order = Order(*a, *b, n.column);
    if (!order) return unexpected(std::move(order.error()));
    switch (n.compare) {
      case CompareOp::Lt: return Value{*order < 0};
      case CompareOp::Le: return Value{*order <= 0};
      case CompareOp::Gt: return Value{*order > 0};
      default: return Value{*order >= 0};
    }
  }

  Result<Value> Index(const Node& n) const {
    auto of = Eval(*n.operands[0]);
    if (!of) return of;
    auto index = Eval(*n.operands[1]);
    if (!index) return index;
    if (const auto* d = std::get_if<const Attributes*>(&of->v)) {
      const auto key = TextOf(*index);
      // A key that is not a text takes the same path as a missing one, and the message then names
      // its type instead of its content.
      const auto it = key ? (*d)->find(*key) : (*d)->end();
      if (it == (*d)->end()) {
        const std::string shown = key ? "\"" + std::string(*key) + "\"" : TypeName(*index);
        return unexpected(AtColumn(n.column, "key " + shown + " not in attrs"));
      }
      return Value{std::string_view(it->second)};
    }
    if (const auto text = TextOf(*of)) {
      auto at = Position(*index, text->size(), "string", n.column);
      if (!at) return unexpected(std::move(at.error()));
      // One byte, copied into an owned string: the text may belong to the local value being
      // indexed, and a view of it would dangle after the return. A multi-byte character is
      // therefore split.
      return Value{std::string(1, (*text)[*at])};
    }
    if (auto* l = std::get_if<ListValue>(&of->v)) {
      auto at = Position(*index, l->items.size(), TypeName(*of), n.column);
      if (!at) return unexpected(std::move(at.error()));
      // The list is a temporary of this call, so its item can be moved out.
      return std::move(l->items[*at]);
    }
    return unexpected(AtColumn(n.column, TypeName(*of) + " cannot be indexed"));
  }

  Result<Value> Call(const Node& n) const {
    auto receiver = Eval(*n.operands[0]);
    if (!receiver) return receiver;
    std::vector<Value> args;
    // Arguments are evaluated before the receiver's type is looked at, so an error inside an
    // argument is the one reported. It also means the default of get is evaluated even when the
    // key is present.
    for (std::size_t k = 1; k < n.operands.size(); ++k) {
      auto a = Eval(*n.operands[k]);
      if (!a) return a;
      args.push_back(std::move(*a));
    }
    const auto wrong_receiver = [&] {
      return unexpected(AtColumn(n.column, TypeName(*receiver) + " has no method " + std::string(MethodName(n.method))));
    };
    if (n.method == Method::Get) {
      const auto* d = std::get_if<const Attributes*>(&receiver->v);
      if (d == nullptr) return wrong_receiver();
      // Reading the first argument without a check relies on the parser, which has refused get,
      // startswith and endswith without one.
      const auto key = TextOf(args[0]);
      if (key) {
        if (const auto it = (*d)->find(*key); it != (*d)->end()) return Value{std::string_view(it->second)};
      }
      // A missing key is no error here, unlike indexing: the result is the second argument, or
      // None, which counts as false.
      return args.size() > 1 ? std::move(args[1]) : Value{NoneLiteral{}};
    }
    const auto text = TextOf(*receiver);
    if (!text) return wrong_receiver();
    switch (n.method) {
      case Method::StartsWith:
      case Method::EndsWith: {
        auto r = Affix(*text, args[0], n.method == Method::StartsWith, n.column);
        if (!r) return unexpected(std::move(r.error()));
        return Value{*r};
      }
      case Method::Lower: return Value{common::strings::ToLower(*text)};
      case Method::Upper: return Value{common::strings::ToUpper(*text)};
      // Copied into an owned string because the text may view the receiver, which is destroyed
      // when this call returns.
      case Method::Strip: return Value{std::string(common::strings::TrimSpace(*text))};
      case Method::Get: break;
    }
    return wrong_receiver();
  }

  const Attributes& attrs_;
};

}  // namespace
}  // namespace attr

// The constructors, the assignment and the destructor are defined here because the header only
// declares Node, and the owning pointer needs the complete type to delete it.
AttrExpression::AttrExpression(std::unique_ptr<const attr::Node> root) : root_(std::move(root)) {}
AttrExpression::AttrExpression(AttrExpression&&) noexcept = default;
AttrExpression& AttrExpression::operator=(AttrExpression&&) noexcept = default;
AttrExpression::~AttrExpression() = default;

common::errors::Result<AttrExpression> AttrExpression::Compile(std::string_view text) {
  auto root = attr::Parse(text);
  if (!root) return common::errors::unexpected(NewError("in \"", text, "\"").Base(std::move(root.error())));
  return AttrExpression(std::move(*root));
}

common::errors::Result<bool> AttrExpression::Evaluate(const common::session::Attributes& attrs) const {
  // The tree must be present, so an expression that has been moved from must not be evaluated. The
  // tree is only read, and the state of the walk lives in locals.
  auto value = attr::Evaluator(attrs).Eval(*root_);
  if (!value) return common::errors::unexpected(std::move(value.error()));
  // Reducing the value to a bool here keeps views into the attributes from leaving the call.
  return attr::Truth(*value);
}

}  // namespace zerran::app::router

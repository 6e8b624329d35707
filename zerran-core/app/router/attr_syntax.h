#pragma once
// The parsed form of an attribute expression: a tree built once when the router is built and
// walked for each request. Only the parser makes it and only the evaluator reads it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zerran-core/common/errors/errors.h"

namespace zerran::app::router::attr {

struct NoneLiteral {
  bool operator==(const NoneLiteral&) const = default;
};
using Literal = std::variant<NoneLiteral, bool, std::int64_t, std::string>;

enum class NodeKind {
  Literal,  // `literal`
  Attrs,    // the name `attrs`
  List,     // [a, b]: `operands`
  Tuple,    // (a, b) or (a,): `operands`
  Not,      // not a
  Negate,   // -a
  Or,       // a or b: yields the first truthy operand, as Python does
  And,      // a and b: yields the first falsy operand
  Compare,  // a <op> b: `compare`
  Index,    // a[b]
  Call,     // a.method(args...): `operands` = receiver, then the arguments
};

enum class CompareOp { Eq, Ne, Lt, Le, Gt, Ge, In, NotIn };

enum class Method { StartsWith, EndsWith, Lower, Upper, Strip, Get };

struct Node {
  NodeKind kind;
  std::size_t column;  // 1-based, within the expression, for the texts of failures
  std::size_t height = 1;  // of the tree below and including this node; bounded, as evaluation recurses
  Literal literal;
  CompareOp compare = CompareOp::Eq;
  Method method = Method::Get;
  std::vector<std::unique_ptr<const Node>> operands;
};
using NodePtr = std::unique_ptr<const Node>;

// A failure at a place in the expression, from the parser or the evaluator.
common::errors::Error AtColumn(std::size_t column, std::string_view message);

// Refuses anything outside the language with the column and what was wrong there.
common::errors::Result<NodePtr> Parse(std::string_view text);

// How each operator and method is spelled, for the texts of failures.
std::string_view CompareOpName(CompareOp op);
std::string_view MethodName(Method m);

}  // namespace zerran::app::router::attr

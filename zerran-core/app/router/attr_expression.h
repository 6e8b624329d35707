#pragma once
// Attribute conditions: a Python-style expression over a request's attributes (`attrs`, which the
// HTTP inbound fills with ":method", ":path" and the lower-cased request headers), such as
//   attrs[':method'] == 'GET' and attrs[':path'].startswith('/api/')
// It is parsed once when the router is built and evaluated for each request without parsing.
// docs/attrs.md lists what the language holds.
#include <memory>
#include <string_view>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/session/session.h"

namespace zerran::app::router {

namespace attr {
struct Node;
}

class AttrExpression {
 public:
  // Anything outside the language fails with the expression, the column and what was wrong.
  static common::errors::Result<AttrExpression> Compile(std::string_view text);

  AttrExpression(AttrExpression&&) noexcept;
  AttrExpression& operator=(AttrExpression&&) noexcept;
  ~AttrExpression();

  // The truth of the expression with `attrs` bound to these attributes. A missing key read by
  // indexing, or an operation on the wrong kind of value, is an error (the caller counts it false).
  common::errors::Result<bool> Evaluate(const common::session::Attributes& attrs) const;

 private:
  explicit AttrExpression(std::unique_ptr<const attr::Node> root);
  std::unique_ptr<const attr::Node> root_;
};

}  // namespace zerran::app::router

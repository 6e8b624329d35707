// Attribute expressions from arbitrary text: compiled, and when accepted evaluated on a request's
// attributes. Checked: a refusal and a failed evaluation have a text; nothing else may happen
// (the parser's and the evaluator's recursion are bounded by the nesting limit).
#include <cstdint>
#include <string_view>

#include "zerran-core/app/router/attr_expression.h"

#include "support.h"

using zerran::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto expression = zerran::app::router::AttrExpression::Compile(text);
  if (!expression) {
    Check(!expression.error().Text().empty(), "a refusal has a text");
    return 0;
  }
  static const zerran::common::session::Attributes kAttrs = {
      {":method", "GET"}, {":path", "/a/b?c=d"}, {"host", "example.com"}, {"x-empty", ""}};
  auto got = expression->Evaluate(kAttrs);
  if (!got) Check(!got.error().Text().empty(), "a failed evaluation has a text");
  return 0;
}

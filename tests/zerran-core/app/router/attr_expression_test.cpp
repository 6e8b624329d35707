// Attribute expressions on their own: what each accepted form means on a set of attributes, and
// the text each refused form fails with.
#include <gtest/gtest.h>

#include "zerran-core/app/router/attr_expression.h"

namespace zerran::app::router {
namespace {

using Attributes = common::session::Attributes;

// What the HTTP inbound records for "POST /api/v1/items" with two headers.
const Attributes kPost = {{":method", "POST"}, {":path", "/api/v1/items"}, {"content-type", "application/json"},
                          {"user-agent", "curl/8.5.0"}, {"x-empty", ""}};

// Each row goes through two steps that can fail separately: Compile builds the expression from its
// text, then Evaluate runs it on kPost. The final value is reduced to its truth, so
// attrs['x-empty'] alone is false although the key exists, while attrs['x-empty'] == '' is true.
// Rows that would read the missing cookie key must still succeed, because an error there would
// show that the operand after a decided "or" or "and" had been evaluated.
TEST(AttrExpression, Meanings) {
  struct Case {
    const char* expression;
    // The truth of the expression's value, not the value itself: [0] counts as true because the
    // list has an item, 0 and [] as false.
    bool want;
  };
  // Backslashes are read twice, first by C++ and then by the expression language. The row with
  // \\x41 reaches Compile as '\x41\n' == 'A\12'; there \x41 is A, and both \n and octal 12 are the
  // byte 10, so the two sides are equal.
  const Case cases[] = {
      // Comparisons of texts; a header's absence is not its emptiness.
      {"attrs[':method'] == 'POST'", true},
      {"attrs[':method'] == \"GET\"", false},
      {"attrs[':method'] != 'GET'", true},
      {"attrs[':path'] < '/b'", true},
      {"attrs[':path'] >= '/api/v2'", false},
      {"attrs['x-empty'] == ''", true},
      {"attrs['x-empty']", false},
      {"attrs['user-agent']", true},
      // Membership: keys of attrs, substrings, items of lists and tuples.
      {"'content-type' in attrs", true},
      {"'cookie' in attrs", false},
      {"'cookie' not in attrs", true},
      {"'/v1/' in attrs[':path']", true},
      {"attrs[':method'] in ['GET', 'HEAD']", false},
      {"attrs[':method'] in ('PUT', 'POST')", true},
      {"attrs[':method'] not in ('GET',)", true},
      {"1 in [1, 2]", true},
      {"'1' in [1, 2]", false},
      // Methods.
      {"attrs[':path'].startswith('/api/')", true},
      {"attrs[':path'].startswith(('/static/', '/api/'))", true},
      {"attrs[':path'].endswith('/items')", true},
      {"attrs['user-agent'].lower().startswith('curl/')", true},
      {"attrs['content-type'].upper() == 'APPLICATION/JSON'", true},
      {"' x '.strip() == 'x'", true},
      {"attrs.get('cookie') == None", true},
      {"attrs.get('cookie', 'none') == 'none'", true},
      {"attrs.get(':method', 'none') == 'POST'", true},
      // Connectives with Python's precedence: not > and > or, and parentheses over all.
      {"attrs[':method'] == 'GET' or attrs[':path'].startswith('/api/')", true},
      {"attrs[':method'] == 'POST' and not attrs[':path'].startswith('/api/')", false},
      {"not attrs[':method'] == 'GET'", true},
      {"False and True or True", true},
      {"False and (True or True)", false},
      {"not not 'x'", true},
      // The deciding operand alone is evaluated: the missing key on the right is never read.
      {"attrs[':method'] == 'POST' or attrs['cookie'] == 'x'", true},
      {"'cookie' in attrs and attrs['cookie'] == 'x'", false},
      // Literals and their truth.
      {"True", true},
      {"None", false},
      {"0", false},
      {"-1 < 0", true},
      {"0x10 == 16", true},
      {"[]", false},
      {"()", false},
      {"[0]", true},
      {"'\\x41\\n' == 'A\\12'", true},
      {"r'\\d' == '\\\\d'", true},
      {"'''it's''' == \"it's\"", true},
      // Values of different kinds are unequal, not an error.
      {"1 == '1'", false},
      {"True == 1", false},
      {"[1, 'a'] == [1, 'a']", true},
      {"[1] == (1,)", false},
      {"(1, 2) < (1, 3)", true},
      // Indexing texts and lists, from the end too.
      {"attrs[':method'][0] == 'P'", true},
      {"attrs[':method'][-1] == 'T'", true},
      {"['a', 'b'][-2] == 'a'", true},
      // Line breaks and comments, as a long condition in a configuration file holds them.
      {"attrs[':method'] == 'POST' and  # writes only\n  attrs[':path'] != '/'", true},
  };
  for (const auto& c : cases) {
    auto e = AttrExpression::Compile(c.expression);
    // ASSERT leaves the whole test at the first expression that does not compile, which keeps the
    // e-> below from touching an empty result. The rows after it are then not run.
    ASSERT_TRUE(e) << c.expression << ": " << e.error().Text();
    auto got = e->Evaluate(kPost);
    // The result itself converts to true when evaluation succeeded, whatever the condition said;
    // the answer is *got. A condition that is merely false therefore passes this line and is
    // judged by the next one.
    ASSERT_TRUE(got) << c.expression << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.expression;
  }
}

// These expressions are well formed, so only the values met on a request can make them fail.
// Columns count from 1 and point at the operator, bracket or method name at fault: attrs[':path']
// fills columns 1 to 14, a space follows, and the < that cannot order its operands is at 16.
TEST(AttrExpression, FailuresOnARequest) {
  struct Case {
    const char* expression;
    // The complete text, compared for equality, so a change of wording or of column in the
    // evaluator has to be repeated here.
    const char* want;
  };
  const Case cases[] = {
      {"attrs['cookie'] == 'x'", "app/router: column 6: key \"cookie\" not in attrs"},
      {"attrs[1]", "app/router: column 6: key int not in attrs"},
      {"attrs[':path'] < 3", "app/router: column 16: cannot order string and int"},
      {"1 in 'abc'", "app/router: column 3: 'in <string>' requires a string on the left, not int"},
      {"'a' in 1", "app/router: column 5: 'in' needs a string, list, tuple or attrs on the right, not int"},
      {"[] in attrs", "app/router: column 4: a list cannot be a key of attrs"},
      {"attrs.lower()", "app/router: column 7: dict has no method lower"},
      {"attrs[':method'].get('x')", "app/router: column 18: string has no method get"},
      {"attrs[':path'].startswith(['/'])", "app/router: column 16: startswith wants a string or a tuple of strings, not list"},
      {"attrs[':method'][10]", "app/router: column 17: string index 10 out of range [0:4)"},
      {"attrs[':method']['x']", "app/router: column 17: string index must be int, not string"},
      {"-'a'", "app/router: column 1: unary - needs an int, not string"},
      {"1[0]", "app/router: column 2: int cannot be indexed"},
  };
  for (const auto& c : cases) {
    auto e = AttrExpression::Compile(c.expression);
    // Compile has to accept the row, otherwise the failure would belong to the table of refused
    // expressions below, whose texts also quote the expression.
    ASSERT_TRUE(e) << c.expression << ": " << e.error().Text();
    auto got = e->Evaluate(kPost);
    // error() is read on the next line, which is meaningful only when there is no value. An
    // expression that unexpectedly evaluates ends the test here.
    ASSERT_FALSE(got) << c.expression;
    EXPECT_EQ(got.error().Text(), c.want) << c.expression;
  }
}

// Mistakes visible in the text alone are reported by Compile, before any attributes exist. That
// covers unknown names, unknown methods and wrong argument counts, whereas a known method called
// on the wrong kind of value is found only by Evaluate, as in the table above.
TEST(AttrExpression, RefusedWhenBuilt) {
  struct Case {
    // An owning string, since the nesting rows are put together at run time and a plain pointer
    // into such a temporary would dangle once the table is initialised.
    std::string expression;
    std::string want;  // after `app/router: in "<expression>" > app/router: `
  };
  // The nesting rows fix where the limit falls as well as that there is one. Of 200 opening
  // parentheses the one at column 101 is refused, and of 150 minus signs the one at column 100.
  // Changing the limit, or what counts as a level, moves these columns.
  const Case cases[] = {
      {"", "column 1: the expression is empty"},
      {"  # nothing\n", "column 1: the expression is empty"},
      {"attrs[':method'] = 'GET'", "column 18: \"=\" assigns; compare with \"==\""},
      {"attrs[':method'] == 'GET' &&", "column 27: operator \"&&\" is not supported in attribute conditions"},
      {"attrs[':method'] == 'GET' || x", "column 27: operator \"||\" is not supported in attribute conditions"},
      {"attrs[':method'] + 'x'", "column 18: operator \"+\" is not supported in attribute conditions"},
      {"method == 'GET'", "column 1: undefined: method (the only name is attrs)"},
      {"len(attrs) > 0", "column 1: undefined: len (the only name is attrs)"},
      {"attrs.keys()", "column 7: method keys is not supported; the methods are startswith, endswith, lower, upper, strip and get"},
      {"attrs[':path'].startswith()", "column 16: startswith takes 1 argument(s), got 0"},
      {"attrs.get('a', 'b', 'c')", "column 7: get takes 1 or 2 argument(s), got 3"},
      {"attrs.get", "column 10: got the end of the expression, want \"(\" to call get"},
      {"attrs[':path'](1)", "column 15: only the methods of strings and of attrs can be called"},
      {"'a' < 'b' < 'c'", "column 11: comparisons cannot be chained; join them with \"and\""},
      {"1 if True else 0", "column 3: \"if\" is not supported in attribute conditions"},
      {"lambda: 1", "column 1: \"lambda\" is not supported in attribute conditions"},
      {"attrs[':path'][1:]", "column 17: slices are not supported in attribute conditions"},
      {"{'a': 1}", "column 1: dictionaries cannot be written in attribute conditions"},
      {"attrs[':method'] == 'GET", "column 21: unterminated string"},
      {"'a\nb'", "column 1: unterminated string"},
      {"'\\q'", "column 2: invalid escape sequence \\q"},
      {"'\\x4'", "column 2: \\x needs two hexadecimal digits"},
      {"99999999999999999999", "column 1: integer too large"},
      {"012", "column 1: invalid number 012"},
      {"1abc", "column 1: invalid number 1abc"},
      {"attrs[':method'] == $", "column 21: unexpected character $"},
      {"attrs[':method'] == \xc3\xa9", "column 21: unexpected byte outside a string"},
      {"(attrs[':method'] == 'GET'", "column 27: got the end of the expression, want \",\" or \")\""},
      {"attrs[':method'] == 'GET')", "column 26: got \")\", want an operator or the end of the expression"},
      {"attrs[':method'] ==", "column 20: got the end of the expression, want a value"},
      {"and", "column 1: got \"and\", want a value"},
      {"attrs[':method'] == 'GET' 'POST'", "column 27: got a string, want an operator or the end of the expression"},
      {std::string(200, '(') + "1" + std::string(200, ')'), "column 101: expression nested too deeply"},
      {std::string(150, '-') + "1", "column 100: expression nested too deeply"},
      // A long chain nests the tree without nesting the parse; it is bounded just the same.
      {[] {
         std::string s = "1";
         // Each round adds five characters, so the n-th "or" starts at column 3 + 5 * (n - 1). The
         // expected column 498 is the 100th "or", well before the 150 operators run out.
         for (int i = 0; i < 150; ++i) s += " or 1";
         return s;
       }(),
       "column 498: expression nested too deeply"},
  };
  for (const auto& c : cases) {
    auto e = AttrExpression::Compile(c.expression);
    ASSERT_FALSE(e) << c.expression;
    // The outer part quotes the expression unchanged, line breaks included, and the inner part
    // gives the reason. For the row "and" the whole text is: app/router: in "and" > app/router:
    // column 1: got "and", want a value.
    EXPECT_EQ(e.error().Text(), "app/router: in \"" + c.expression + "\" > app/router: " + c.want) << c.expression;
  }
}

}  // namespace
}  // namespace zerran::app::router

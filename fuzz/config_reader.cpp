// The comment-stripping reader and the document decoder on arbitrary text. The first byte picks
// the read size; the rest is the document. Checked: reads of any size give the text of one big
// read within their bounds, newlines all survive, and every value of a decoded document is found
// again by LocateOffset exactly where the parser found it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "zerran-core/infra/conf/json/document.h"

namespace {

using namespace zerran::infra::conf;
using zerran::infra::conf::json::Reader;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

// Parses only the first JSON value in text. The last false turns off strict mode, so whatever
// follows the value is accepted, which CheckOffsets relies on. The parser is built with exceptions
// off, so malformed text doesn't throw.
Json ParseAt(std::string_view text) {
  Json value;
  nlohmann::detail::json_sax_dom_parser<Json> sax(value, false);
  Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, false);
  return value;
}

// Drains a fresh Reader through a buffer of read_size bytes and compares the joined pieces with
// whole. read_size must be at least 3, or the bound read_size - 2 leaves no valid count.
void CheckReads(std::string_view text, std::size_t read_size, const std::string& whole) {
  Reader reader(json::FromString(text));
  std::vector<char> buf(read_size);
  std::string pieces;
  for (;;) {
    auto n = reader.Read(buf);
    if (!n) {
      Check(zerran::common::errors::Is(n.error(), zerran::common::errors::Errc::eof), "read ends with EOF");
      break;
    }
    // The lower bound also guarantees progress: an endless run of empty reads would never leave
    // this loop.
    Check(*n >= 1 && *n <= read_size - 2, "read size within bounds");
    pieces.append(buf.data(), *n);
  }
  Check(pieces == whole, "small reads give the text of one big read");
  // Line numbers computed on the filtered text match the original only while no newline is lost.
  Check(std::count(whole.begin(), whole.end(), '\n') == std::count(text.begin(), text.end(), '\n'), "newlines kept");
  Check(whole.size() <= text.size(), "filtering never adds bytes");
}

// Walks the tree with an explicit stack instead of recursion. The stack holds pointers into
// doc.value, so doc must stay unchanged meanwhile. The cap of 256 visits limits the cost, since
// each visit parses again from its offset.
void CheckOffsets(const json::Document& doc) {
  std::vector<std::pair<Json::json_pointer, const Json*>> todo{{Json::json_pointer(), &doc.value}};
  for (int visited = 0; !todo.empty() && visited < 256; ++visited) {
    auto [where, node] = std::move(todo.back());
    todo.pop_back();
    auto at = json::LocateOffset(doc.filtered, where);
    Check(at.has_value(), "every value is located");
    // The substring runs to the end of the document, not of the value.
    Check(ParseAt(std::string_view(doc.filtered).substr(*at)) == *node, "located value is the parsed one");
    const auto err = json::PositionError(doc.filtered, *at, zerran::Error({}, "x"));
    Check(err.Text().starts_with("infra/conf: failed to read config file at line "), "position inside the text");
    if (node->is_object()) {
      for (const auto& [key, value] : node->items()) todo.emplace_back(where / key, &value);
    } else if (node->is_array()) {
      for (std::size_t i = 0; i < node->size(); ++i) todo.emplace_back(where / i, &(*node)[i]);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Gives 3 to 32: a first byte of 0 gives 3, so each read returns exactly one byte; 255 gives 18.
  const std::size_t read_size = 3 + data[0] % 30;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string whole = json::StripComments(text);
  CheckReads(text, read_size, whole);

  auto doc = json::DecodeDocument(json::FromString(text));
  if (!doc) {
    Check(doc.error().Text().starts_with("infra/conf: failed to read config file"), "decode failure wording");
    return 0;
  }
  Check(doc->filtered == whole, "document keeps the filtered text");
  CheckOffsets(*doc);
  return 0;
}

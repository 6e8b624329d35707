#pragma once
// Reading a configuration document: comments removed (reader.h), then the first JSON value of the
// filtered text; anything after that value is not looked at. A failure with a known place is told
// as a line and column of the filtered text, whose lines are those of the file.
#include <cstddef>
#include <string>
#include <string_view>

#include "zerran-core/infra/conf/json/decode.h"
#include "zerran-core/infra/conf/json/reader.h"

namespace zerran::infra::conf::json {

struct Document {
  std::string filtered;  // the text the value was read from, for LocateOffset
  Json value;
};

// Reads the source through a Reader into a growing buffer and parses its first value. A syntax
// error at a byte inside the buffer fails with PositionError, and so does nesting deeper than
// 10000 objects and arrays ("exceeded max depth"); any other failure (a source error, the text
// ending inside the value, a number too large) with "failed to read config file". The parser's
// own error is the inner error.
Result<Document> DecodeDocument(Source source);
Result<Json> DecodeJSONDocument(std::string_view source_text);

// Offset in the filtered text of the first byte of the value at `where`; with a key given twice
// the value kept by the parser, the last. Fails when the text does not hold such a value.
Result<std::size_t> LocateOffset(std::string_view filtered_text, const Json::json_pointer& where);

// "failed to read config file at line L char C" with inner as its cause, L counted from 1 and C
// from 0 over the bytes before offset; when offset is not inside the text, "failed to read config
// file". Columns count filtered bytes, so on a line that held a comment they may differ from the
// file's.
Error PositionError(std::string_view filtered_text, std::size_t offset, Error inner);

}  // namespace zerran::infra::conf::json

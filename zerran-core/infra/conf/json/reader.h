#pragma once
// The configuration document is JSON in which "#", "//" and "/* */" comments are allowed. Reader
// removes them on the way through and passes every newline on, also those inside comments, so a
// line number in the filtered text is the line number in the file.
//
// Configuration is read once at start-up, so this is plain synchronous reading, not the engine's
// asynchronous stream contracts.
#include <array>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zerran-core/common/errors/errors.h"

namespace zerran::infra::conf::json {

// Fills the front of the span and tells how many bytes it wrote; 0 means the end of the input.
using Source = std::function<Result<std::size_t>(std::span<char>)>;

// The bytes of a text that must outlive the source.
Source FromString(std::string_view text);
// The bytes of a stream; a stream that goes bad (not merely at its end) gives an error.
Source FromStream(std::istream& stream);

class Reader {
 public:
  explicit Reader(Source source);

  // Writes filtered bytes into the front of out and returns their count, which is at least 1 and
  // at most out.size() - 2: room once kept free for steps that give two bytes at a time, and kept
  // exact here by holding such a step's second byte over to the next read. out.size() below 3 is a
  // programming error. At the end of the input: Errc::eof once nothing is left. A source failure is
  // returned once the bytes before it have been handed out, and again on every later read.
  Result<std::size_t> Read(std::span<char> out);

 private:
  enum class State {
    content,
    escape,
    double_quoted,
    double_quoted_escape,
    single_quoted,
    single_quoted_escape,
    line_comment,
    slash,
    block_comment,
    block_comment_star,
  };

  // Next byte of the source; nullopt at its end or on failure (kept in failure_).
  std::optional<char> NextByte();
  // Runs the state machine over one byte; returns how many bytes of emitted it filled (0 to 2).
  std::size_t Step(char c, std::array<char, 2>& emitted);

  Source source_;
  State state_ = State::content;
  std::array<char, 4096> chunk_{};
  std::size_t chunk_pos_ = 0;
  std::size_t chunk_len_ = 0;
  bool at_end_ = false;
  std::optional<Error> failure_;
  std::optional<char> held_;  // second byte of a two-byte step that did not fit
};

// The whole text, filtered.
std::string StripComments(std::string_view text);

}  // namespace zerran::infra::conf::json

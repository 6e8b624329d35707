/*
 * Strips comments from configuration text while it streams through in pieces. A Source fills the
 * Reader's chunk, NextByte hands it out byte by byte, Step runs each byte through a table-driven
 * state machine, and Read collects what the machine emits. The state lives in the Reader, so a
 * comment or an escape may straddle two chunks or two reads.
 */
#include "zerran-core/infra/conf/json/reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <istream>

namespace zerran::infra::conf::json {
namespace {

inline constexpr common::errors::Origin NewError{"infra/conf/json"};

// The two-byte kinds give back a backslash or slash that an earlier step swallowed while waiting
// to see what followed it.
enum class Emit : std::uint8_t { nothing, byte, backslash_and_byte, slash_and_byte };

// The machine written out as rules; kAny stands for every byte without a rule of its own in that
// state. A newline inside a comment is emitted so that line numbers stay those of the source.
inline constexpr int kAny = -1;
template <typename State>
struct Rule {
  State state;
  int byte;
  Emit emit;
  State next;
};

template <typename State>
struct Transition {
  Emit emit = Emit::nothing;
  State next{};
};

// Expands the rule list into one row of 256 entries per state, so that a step is a single lookup.
// Each state needs a kAny rule: a byte left without any rule would get the default Transition,
// which drops it and goes to the first state.
template <typename State, std::size_t kStates, std::size_t N>
constexpr auto Compile(const std::array<Rule<State>, N>& rules) {
  std::array<std::array<Transition<State>, 256>, kStates> table{};
  // Defaults first, so that a byte's own rule overrides its state's default.
  for (const auto& r : rules) {
    if (r.byte != kAny) continue;
    for (auto& t : table[static_cast<std::size_t>(r.state)]) t = {r.emit, r.next};
  }
  for (const auto& r : rules) {
    if (r.byte == kAny) continue;
    // The own-rule pass must come second, or the kAny fill would overwrite these entries.
    table[static_cast<std::size_t>(r.state)][static_cast<unsigned char>(r.byte)] = {r.emit, r.next};
  }
  return table;
}

}  // namespace

Source FromString(std::string_view text) {
  // The lambda is mutable because its view shrinks by what was copied; once it is empty, n is 0,
  // which the Reader takes as the end.
  return [text](std::span<char> out) mutable -> Result<std::size_t> {
    const std::size_t n = std::min(out.size(), text.size());
    std::copy_n(text.data(), n, out.data());
    text.remove_prefix(n);
    return n;
  };
}

// The stream is held by reference and must outlive the source.
Source FromStream(std::istream& stream) {
  return [&stream](std::span<char> out) -> Result<std::size_t> {
    if (stream.bad()) return unexpected(NewError("failed to read the configuration stream"));
    stream.read(out.data(), static_cast<std::streamsize>(out.size()));
    // A short read at the end sets the stream's eof and fail bits but not bad, so the last bytes
    // are still counted here; the next call reads none and returns 0.
    const auto n = static_cast<std::size_t>(stream.gcount());
    if (stream.bad()) return unexpected(NewError("failed to read the configuration stream"));
    return n;
  };
}

Reader::Reader(Source source) : source_(std::move(source)) {}

std::optional<char> Reader::NextByte() {
  // Both positions start at 0, so the first call fetches a chunk. An end or a failure is
  // remembered, and the source is not called again after either.
  if (chunk_pos_ == chunk_len_) {
    if (at_end_ || failure_) return std::nullopt;
    auto n = source_(chunk_);
    if (!n) {
      failure_ = std::move(n.error());
      return std::nullopt;
    }
    if (*n == 0) {
      at_end_ = true;
      return std::nullopt;
    }
    chunk_pos_ = 0;
    // Caps the count so that a source reporting more than it was given room for cannot push
    // chunk_pos_ past the array.
    chunk_len_ = std::min(*n, chunk_.size());
  }
  return chunk_[chunk_pos_++];
}

std::size_t Reader::Step(char c, std::array<char, 2>& emitted) {
  using S = State;
  static constexpr std::array<Rule<S>, 27> kRules{{
      {S::content, '"', Emit::byte, S::double_quoted},
      {S::content, '\'', Emit::byte, S::single_quoted},
      {S::content, '\\', Emit::nothing, S::escape},
      {S::content, '#', Emit::nothing, S::line_comment},
      {S::content, '/', Emit::nothing, S::slash},
      {S::content, kAny, Emit::byte, S::content},
      {S::escape, kAny, Emit::backslash_and_byte, S::content},
      {S::double_quoted, '"', Emit::byte, S::content},
      {S::double_quoted, '\\', Emit::nothing, S::double_quoted_escape},
      {S::double_quoted, kAny, Emit::byte, S::double_quoted},
      {S::double_quoted_escape, kAny, Emit::backslash_and_byte, S::double_quoted},
      {S::single_quoted, '\'', Emit::byte, S::content},
      {S::single_quoted, '\\', Emit::nothing, S::single_quoted_escape},
      {S::single_quoted, kAny, Emit::byte, S::single_quoted},
      {S::single_quoted_escape, kAny, Emit::backslash_and_byte, S::single_quoted},
      {S::line_comment, '\n', Emit::byte, S::content},
      {S::line_comment, kAny, Emit::nothing, S::line_comment},
      {S::slash, '/', Emit::nothing, S::line_comment},
      {S::slash, '*', Emit::nothing, S::block_comment},
      {S::slash, kAny, Emit::slash_and_byte, S::content},
      {S::block_comment, '*', Emit::nothing, S::block_comment_star},
      {S::block_comment, '\n', Emit::byte, S::block_comment},
      {S::block_comment, kAny, Emit::nothing, S::block_comment},
      {S::block_comment_star, '/', Emit::nothing, S::content},
      {S::block_comment_star, '*', Emit::nothing, S::block_comment_star},
      {S::block_comment_star, '\n', Emit::byte, S::block_comment},
      {S::block_comment_star, kAny, Emit::nothing, S::block_comment},
  }};
  // Built at compile time. The 10 is the number of State enumerators and must grow with them.
  static constexpr auto kMachine = Compile<S, 10>(kRules);

  // Bytes from 0x80 up are negative where char is signed, so the cast keeps the index within 0 to
  // 255.
  const auto& t = kMachine[static_cast<std::size_t>(state_)][static_cast<unsigned char>(c)];
  state_ = t.next;
  switch (t.emit) {
    case Emit::nothing: return 0;
    case Emit::byte: emitted[0] = c; return 1;
    case Emit::backslash_and_byte: emitted = {'\\', c}; return 2;
    case Emit::slash_and_byte: emitted = {'/', c}; return 2;
  }
  return 0;
}

Result<std::size_t> Reader::Read(std::span<char> out) {
  if (out.size() < 3) {
    std::fprintf(stderr, "fatal: infra/conf/json: Reader::Read needs a buffer of at least 3 bytes\n");
    std::abort();
  }
  const std::size_t limit = out.size() - 2;
  std::size_t n = 0;
  // The limit is at least 1, so the held byte always fits, and it goes first to keep the order.
  if (held_) {
    out[n++] = *held_;
    held_.reset();
  }
  while (n < limit) {
    auto c = NextByte();
    if (!c) break;
    std::array<char, 2> emitted{};
    const std::size_t k = Step(*c, emitted);
    for (std::size_t i = 0; i < k; ++i) {
      if (n < limit) {
        out[n++] = emitted[i];
      } else {
        // At most one byte is ever held, because n has reached the limit and the loop ends. With a
        // 3-byte buffer the limit is 1: the pair \n gives the backslash now and the n on the next
        // read.
        held_ = emitted[i];
      }
    }
  }
  if (n > 0) return n;
  // Copied rather than moved, so that later reads can report the same failure.
  if (failure_) return unexpected(*failure_);
  return unexpected(common::errors::Sentinel(common::errors::Errc::eof));
}

std::string StripComments(std::string_view text) {
  Reader reader(FromString(text));
  std::string out;
  // A two-byte step always follows one that emitted nothing, so the output is never longer than
  // the input.
  out.reserve(text.size());
  std::array<char, 4096> chunk{};
  while (auto n = reader.Read(chunk)) out.append(chunk.data(), *n);
  return out;
}

}  // namespace zerran::infra::conf::json

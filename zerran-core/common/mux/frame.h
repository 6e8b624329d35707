#pragma once
// The multiplexer's frame: a length-prefixed metadata record (session ID, status, option bits and,
// for a new session, its target), optionally followed by one length-prefixed piece of data.
// Integers are big-endian.
#include <cstdint>
#include <span>

#include "zerran-core/common/buf/buffer.h"
#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/net/destination.h"

namespace zerran::common::mux {

enum class SessionStatus : std::uint8_t { New = 0x01, Keep = 0x02, End = 0x03, KeepAlive = 0x04 };

inline constexpr std::uint8_t kOptionData = 0x01;
inline constexpr std::uint8_t kOptionError = 0x02;

enum class TargetNetwork : std::uint8_t { TCP = 0x01, UDP = 0x02 };

// How a session's data is cut into frames: a byte stream in pieces, or one datagram per frame.
enum class TransferType { Stream, Packet };

inline constexpr std::int32_t kMaxMetadataLength = 512;
inline constexpr std::int32_t kMaxStreamPiece = 8192;
inline constexpr std::int32_t kMaxPacketLength = 2048;

struct FrameMetadata {
  std::uint16_t session_id = 0;
  SessionStatus status = SessionStatus::New;
  std::uint8_t option = 0;
  net::Destination target;  // only on New frames

  bool HasData() const { return (option & kOptionData) != 0; }
  bool HasError() const { return (option & kOptionError) != 0; }

  // Appends the 2-byte metadata length and the metadata. A New frame's target must be TCP or UDP;
  // an End frame carries no target.
  Result<void> WriteTo(buf::Buffer& out) const;
  // Parses the metadata (without its length prefix). Fails with "insufficient buffer: <n>",
  // "unknown network type: <n>" or "failed to parse address and port".
  static Result<FrameMetadata> Unmarshal(std::span<const std::uint8_t> bytes);
};

// Reads one frame's metadata. A clean end before the first byte is Errc::eof; a length above 512
// is "invalid metalen <n>".
buf::Task<Result<FrameMetadata>> ReadMetadata(buf::BufferedReader& reader);

// Reads the data piece that follows metadata with kOptionData: the whole piece of a Stream frame,
// or one datagram (at most 2048 bytes, else "packet size too large: <n>") in one Buffer.
buf::Task<Result<buf::MultiBuffer>> ReadFrameData(buf::BufferedReader& reader, TransferType type);
// Reads and drops the data piece, whatever its type.
buf::Task<Result<void>> DiscardFrameData(buf::BufferedReader& reader);

}  // namespace zerran::common::mux

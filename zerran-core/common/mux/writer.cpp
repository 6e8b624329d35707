/*
 * Turns the data of one session direction into mux frames on the connection's shared link.
 * WriteMultiBuffer cuts the data into pieces, NextMetadata makes the header for each, and
 * WriteFrame joins header, length and data into one write. The followup_ flag carries over between
 * calls, so the session is opened once however many writes follow. Close goes straight to
 * WriteFrame with its own End header.
 */
#include "zerran-core/common/mux/writer.h"

namespace zerran::common::mux {

Writer::Writer(std::uint16_t id, net::Destination dest, std::shared_ptr<buf::Writer> link, TransferType type,
               bool followup)
    : dest_(std::move(dest)), id_(id), writer_(std::move(link)), followup_(followup), type_(type) {}

// Only the first header carries the destination. followup_ flips as that header is built, before
// its write is known to have succeeded.
FrameMetadata Writer::NextMetadata(std::uint8_t option) {
  FrameMetadata meta{.session_id = id_, .status = SessionStatus::Keep, .option = option};
  if (!followup_) {
    meta.status = SessionStatus::New;
    meta.target = dest_;
    followup_ = true;
  }
  return meta;
}

buf::Task<Result<void>> Writer::WriteFrame(FrameMetadata meta, buf::MultiBuffer data) {
  auto head = buf::Buffer::New();
  if (auto r = meta.WriteTo(head); !r) co_return unexpected(std::move(r.error()));
  if (meta.HasData()) {
    // Two bytes, high one first: 8192 goes out as 0x20 0x00. The length is taken before the merge
    // below moves the data into the frame, and it must fit in 16 bits.
    const auto length = static_cast<std::uint32_t>(buf::Len(data));
    auto field = head.Extend(2);
    field[0] = static_cast<std::uint8_t>(length >> 8);
    field[1] = static_cast<std::uint8_t>(length);
  }
  buf::MultiBuffer frame;
  frame.reserve(data.size() + 1);
  frame.push_back(std::move(head));
  buf::MergeMulti(frame, data);
  co_return co_await writer_->WriteMultiBuffer(std::move(frame));
}

buf::Task<Result<void>> Writer::WriteMultiBuffer(buf::MultiBuffer mb) {
  // Values awaited on are named locals: temporaries beside a co_await are not safe with our compiler.
  if (buf::IsEmpty(mb)) {
    buf::ReleaseMulti(mb);
    auto meta = NextMetadata(0);
    co_return co_await WriteFrame(std::move(meta), std::move(mb));
  }
  while (!buf::IsEmpty(mb)) {
    buf::MultiBuffer piece;
    if (type_ == TransferType::Packet) {
      piece.push_back(buf::SplitFirst(mb));
    } else {
      // A 20000-byte stream leaves as pieces of 8192, 8192 and 3616 bytes.
      piece = buf::SplitSize(mb, kMaxStreamPiece);
    }
    auto meta = NextMetadata(kOptionData);
    if (auto r = co_await WriteFrame(std::move(meta), std::move(piece)); !r) co_return r;
  }
  co_return Result<void>{};
}

buf::Task<Result<void>> Writer::Close() {
  FrameMetadata meta{.session_id = id_, .status = SessionStatus::End, .option = has_error_ ? kOptionError : std::uint8_t{0}};
  buf::MultiBuffer none;
  co_return co_await WriteFrame(std::move(meta), std::move(none));
}

}  // namespace zerran::common::mux

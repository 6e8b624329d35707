#pragma once
// The frames of one session direction: what is written goes out as New (first) or Keep frames on
// the connection's shared writer, each frame handed over as one MultiBuffer so frames of different
// sessions never interleave; Close sends the End frame.
#include <cstdint>
#include <memory>

#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/mux/frame.h"
#include "zerran-core/common/net/destination.h"

namespace zerran::common::mux {

class Writer final : public buf::Writer {
 public:
  // `followup`: the peer opened the session, so the first frame is already a Keep.
  Writer(std::uint16_t id, net::Destination dest, std::shared_ptr<buf::Writer> link, TransferType type,
         bool followup = false);

  // An empty MultiBuffer sends a frame without data. A stream goes in pieces of at most 8192
  // bytes, a packet session one datagram (Buffer) per frame.
  buf::Task<Result<void>> WriteMultiBuffer(buf::MultiBuffer mb) override;
  // The End frame, flagged as an error after SetError.
  buf::Task<Result<void>> Close();
  void SetError() { has_error_ = true; }

 private:
  FrameMetadata NextMetadata(std::uint8_t option);
  buf::Task<Result<void>> WriteFrame(FrameMetadata meta, buf::MultiBuffer data);

  net::Destination dest_;
  std::uint16_t id_;
  std::shared_ptr<buf::Writer> writer_;
  bool followup_;
  bool has_error_ = false;
  TransferType type_;
};

}  // namespace zerran::common::mux

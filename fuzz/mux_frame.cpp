// The multiplexer's frame reading on arbitrary bytes, as the server reads a client's connection:
// metadata, New frames opening sessions, Keep frames delivering data, End and KeepAlive frames,
// cut at every place by the first byte's read size. Checked: the loop always ends, never takes
// more than the input, fails only with a text, hands a session no more than one frame's data (one
// whole datagram for a packet session), and every frame it writes back is a well-formed End.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/buf/reader.h"
#include "zerran-core/common/mux/frame.h"
#include "zerran-core/common/mux/frame_loop.h"
#include "zerran-core/common/mux/session.h"
#include "zerran-core/transport/pipe/pipe.h"

#include "support.h"

namespace {

using namespace zerran;
using fuzz::Check;
namespace buf = common::buf;
namespace mux = common::mux;

// Keeps what was written; checks each write against the session it belongs to.
class Sink final : public buf::Writer {
 public:
  explicit Sink(mux::TransferType type) : type_(type) {}
  buf::Task<Result<void>> WriteMultiBuffer(buf::MultiBuffer mb) override {
    const auto n = buf::Len(mb);
    Check(n <= 0xFFFF, "one frame's data at most");
    if (type_ == mux::TransferType::Packet) {
      Check(mb.size() <= 1 && n <= mux::kMaxPacketLength, "a datagram arrives whole, in one Buffer");
    }
    const auto s = buf::String(mb);
    bytes.insert(bytes.end(), s.begin(), s.end());
    co_return Result<void>{};
  }
  std::vector<std::uint8_t> bytes;

 private:
  mux::TransferType type_;
};

boost::asio::awaitable<void> CheckEndFrames(std::vector<std::uint8_t> written) {
  auto p = transport::pipe::New();
  buf::MultiBuffer mb;
  buf::MergeBytes(mb, written);
  if (!written.empty()) (void)co_await p.writer->WriteMultiBuffer(std::move(mb));
  (void)p.writer->Close();
  buf::BufferedReader reader(p.reader);
  for (;;) {
    auto meta = co_await mux::ReadMetadata(reader);
    if (!meta) {
      Check(buf::IsEOF(meta.error()), "the loop writes whole frames");
      co_return;
    }
    Check(meta->status == mux::SessionStatus::End && !meta->HasData(), "the loop answers only with End frames");
  }
}

boost::asio::awaitable<void> Serve(std::shared_ptr<fuzz::StepSource> source, bool& finished) {
  auto answers = std::make_shared<Sink>(mux::TransferType::Stream);
  auto sessions = mux::SessionManager::New();
  mux::FrameLoop loop{
      .reader = std::make_shared<buf::BufferedReader>(buf::NewReader(source)),
      .sessions = sessions,
      .link = answers,
  };
  loop.on_new = [&loop](const mux::FrameMetadata& meta) -> buf::Task<Result<void>> {
    Check(meta.target.IsValid(), "a New frame names its target");
    const auto type = meta.target.network == common::net::Network::UDP ? mux::TransferType::Packet
                                                                        : mux::TransferType::Stream;
    auto input = transport::pipe::New();
    auto s = std::make_shared<mux::Session>(meta.session_id, input.reader, std::make_shared<Sink>(type), type);
    loop.sessions->Add(s);
    if (!meta.HasData()) co_return Result<void>{};
    co_return co_await mux::DeliverFrameData(loop, meta, s, false);
  };
  auto r = co_await mux::RunFrameLoop(loop);
  if (!r) Check(!r.error().Text().empty(), "a failure says what it is");
  sessions->Close();
  co_await CheckEndFrames(std::move(answers->bytes));
  finished = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t step = 1 + data[0] % 64;
  auto source = std::make_shared<fuzz::StepSource>(std::span<const std::uint8_t>(data + 1, size - 1), step);
  boost::asio::io_context io;
  bool finished = false;
  boost::asio::co_spawn(io, Serve(source, finished), boost::asio::detached);
  io.run();
  Check(finished, "the frame loop ends");
  Check(source->taken <= size - 1, "never more than the input");
  return 0;
}

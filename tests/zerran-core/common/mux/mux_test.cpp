// A client worker and a server worker joined by a pair of pipes, with a dispatcher that echoes
// every session: many sessions at once, datagrams, a session that ends early, the connection dying,
// the picker's limits, and the server's answers to bad frames.
#include <gtest/gtest.h>

#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "support/capture_log.h"
#include "support/coro.h"
#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/mux/client_manager.h"
#include "zerran-core/common/mux/client_worker.h"
#include "zerran-core/common/mux/frame.h"
#include "zerran-core/common/mux/server.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/common/signal/done/done.h"
#include "zerran-core/features/feature.h"
#include "zerran-core/features/routing/dispatcher.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::common::mux {
namespace {

namespace asio = boost::asio;
namespace pipe = transport::pipe;
using Bytes = std::vector<std::uint8_t>;

Bytes RandomBytes(std::size_t n, unsigned seed) {
  Bytes v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

buf::MultiBuffer ToMulti(const Bytes& bytes) {
  buf::MultiBuffer mb;
  buf::MergeBytes(mb, bytes);
  return mb;
}

// Stands in for the engine's dispatcher: every request's bytes are sent back as its answer; how
// each echo ended is kept by target.
class EchoDispatcher final : public features::PassiveFeature<features::routing::Dispatcher> {
 public:
  asio::awaitable<Result<transport::Link>> Dispatch(Context, net::Destination dest) override {
    auto up = pipe::New();
    auto down = pipe::New();
    targets.push_back(dest.String());
    asio::co_spawn(co_await asio::this_coro::executor,
                   [](std::shared_ptr<pipe::Reader> r, std::shared_ptr<pipe::Writer> w, std::string target,
                      EchoDispatcher* self) -> asio::awaitable<void> {
                     auto copied = co_await buf::Copy(r, w);
                     self->echo_failed[target] = !copied;
                     if (copied) (void)w->Close();
                   }(up.reader, down.writer, dest.String(), this),
                   asio::detached);
    co_return transport::Link{down.reader, up.writer};
  }

  std::vector<std::string> targets;
  std::map<std::string, bool> echo_failed;
};

Context RequestTo(const net::Destination& target) {
  auto outbound = std::make_shared<session::Outbound>();
  outbound->target = target;
  return session::ContextWithOutbound(Context(), outbound);
}

net::Destination Target(int i, net::Network network = net::Network::TCP) {
  return {net::ParseAddress("127.0.0.1"), static_cast<net::Port>(1000 + i), network};
}

// One request as the inbound side sees it: what it sends, what came back, how the answer ended.
struct Request {
  pipe::Ends up = pipe::New();    // the inbound writes, the session reads
  pipe::Ends down = pipe::New();  // the session writes, the inbound reads
  transport::Link SessionSide() const { return {up.reader, down.writer}; }
};

struct Answer {
  Bytes bytes;
  std::vector<std::size_t> pieces;  // Buffer lengths, for datagrams
  std::optional<Error> error;       // none: a clean end
};

asio::awaitable<Answer> ReadAnswer(std::shared_ptr<pipe::Reader> r) {
  Answer a;
  for (;;) {
    auto mb = co_await r->ReadMultiBuffer();
    if (!mb) {
      if (!buf::IsEOF(mb.error())) a.error = mb.error();
      co_return a;
    }
    for (const auto& b : *mb) {
      a.pieces.push_back(static_cast<std::size_t>(b.Len()));
      a.bytes.insert(a.bytes.end(), b.Bytes().begin(), b.Bytes().end());
    }
  }
}

// Sends `data` (then ends the request when `end`) and reads the whole answer.
asio::awaitable<Answer> Exchange(std::shared_ptr<Request> req, Bytes data, bool end = true) {
  if (!data.empty()) {
    EXPECT_TRUE(co_await req->up.writer->WriteMultiBuffer(ToMulti(data)));
  }
  if (end) (void)req->up.writer->Close();
  co_return co_await ReadAnswer(req->down.reader);
}

// Runs every coroutine at once and returns their values in order.
template <typename T>
asio::awaitable<std::vector<T>> All(std::vector<asio::awaitable<T>> coros) {
  auto executor = co_await asio::this_coro::executor;
  auto done = signal::done::New();
  auto results = std::make_shared<std::vector<T>>(coros.size());
  auto left = std::make_shared<std::size_t>(coros.size());
  for (std::size_t i = 0; i < coros.size(); ++i) {
    asio::co_spawn(executor,
                   [](asio::awaitable<T> c, std::shared_ptr<std::vector<T>> out, std::size_t i,
                      std::shared_ptr<std::size_t> left, std::shared_ptr<signal::done::Instance> done)
                       -> asio::awaitable<void> {
                     (*out)[i] = co_await std::move(c);
                     if (--*left == 0) (void)done->Close();
                   }(std::move(coros[i]), results, i, left, done),
                   asio::detached);
  }
  if (!coros.empty()) co_await done->Wait();
  co_return std::move(*results);
}

// A client worker over a server worker that serves `dispatcher`.
struct Joined {
  transport::Link wire;  // the connection as the client worker sees it
  std::shared_ptr<ClientWorker> worker;
};

Joined Join(asio::io_context& io, std::shared_ptr<features::routing::Dispatcher> dispatcher,
            ClientStrategy strategy = {}) {
  auto wire = testing::RunCoro(io, ServeMux(Context(), std::move(dispatcher)));
  EXPECT_TRUE(wire && *wire);
  Joined j{**wire, nullptr};
  j.worker = ClientWorker::New(Context(), io.get_executor(), j.wire, strategy);
  return j;
}

// Runs what is ready to run (wake-ups are posted), so that the ends of the other side are seen.
void Settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

void CutConnection(const transport::Link& wire) {
  (void)common::Interrupt(*wire.reader);
  (void)common::Interrupt(*wire.writer);
}

// Runs until every coroutine the test started has ended (the io_context then runs out of work),
// so none is left suspended; bounded, so a coroutine that never ends fails the test.
void Drain(asio::io_context& io) {
  io.restart();
  io.run_for(std::chrono::seconds(10));
  EXPECT_TRUE(io.stopped()) << "coroutines were left running";
}

TEST(MuxTest, ManyStreamsAndDatagramsShareOneConnection) {
  asio::io_context io;
  auto echo = std::make_shared<EchoDispatcher>();
  auto joined = Join(io, echo);

  constexpr int kStreams = 40;
  std::vector<std::shared_ptr<Request>> requests;
  std::vector<Bytes> sent;
  std::vector<asio::awaitable<Answer>> exchanges;
  for (int i = 0; i < kStreams; ++i) {
    auto req = std::make_shared<Request>();
    ASSERT_TRUE(joined.worker->Dispatch(RequestTo(Target(i)), io.get_executor(), req->SessionSide()));
    // Sizes around the piece size and the buffer size, and one empty request.
    sent.push_back(RandomBytes(i == 0 ? 0 : static_cast<std::size_t>(i * 977 + (i % 3) * 8192), i));
    exchanges.push_back(Exchange(req, sent.back()));
    requests.push_back(req);
  }
  auto datagrams = std::make_shared<Request>();
  ASSERT_TRUE(joined.worker->Dispatch(RequestTo(Target(99, net::Network::UDP)), io.get_executor(),
                                      datagrams->SessionSide()));
  auto answers = testing::RunCoro(io, All(std::move(exchanges)), std::chrono::seconds(20));
  ASSERT_TRUE(answers);
  for (int i = 0; i < kStreams; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE((*answers)[i].error) << (*answers)[i].error->Text();
    EXPECT_TRUE((*answers)[i].bytes == sent[i]) << "got " << (*answers)[i].bytes.size() << " of " << sent[i].size();
  }

  // Each datagram is sent alone and comes back whole.
  auto udp = testing::RunCoro(io, [](std::shared_ptr<Request> req) -> asio::awaitable<Answer> {
    buf::MultiBuffer three;
    for (std::string_view d : {"one", "datagram", "each"}) {
      three.push_back(buf::Buffer::New());
      three.back().WriteString(d);
    }
    EXPECT_TRUE(co_await req->up.writer->WriteMultiBuffer(std::move(three)));
    (void)req->up.writer->Close();
    co_return co_await ReadAnswer(req->down.reader);
  }(datagrams));
  ASSERT_TRUE(udp);
  EXPECT_FALSE(udp->error);
  EXPECT_EQ(udp->pieces, (std::vector<std::size_t>{3, 8, 4}));
  EXPECT_EQ(std::count(echo->targets.begin(), echo->targets.end(), "udp:127.0.0.1:1099"), 1);
  EXPECT_EQ(echo->targets.size(), static_cast<std::size_t>(kStreams + 1));
  // Finished sessions leave the connection; the connection stays for the next ones.
  EXPECT_EQ(joined.worker->ActiveConnections(), 0u);
  EXPECT_FALSE(joined.worker->Closed());
  CutConnection(joined.wire);
  Drain(io);
}

TEST(MuxTest, ASessionThatEndsEarlyLeavesTheOthersAlone) {
  testing::CaptureLog log;
  asio::io_context io;
  auto echo = std::make_shared<EchoDispatcher>();
  auto joined = Join(io, echo);
  std::vector<std::shared_ptr<Request>> reqs;
  for (int i = 0; i < 3; ++i) {
    reqs.push_back(std::make_shared<Request>());
    ASSERT_TRUE(joined.worker->Dispatch(RequestTo(Target(i)), io.get_executor(), reqs.back()->SessionSide()));
  }
  // The first client goes away while its answer is still coming.
  auto cut = testing::RunCoro(io, [](std::shared_ptr<Request> req) -> asio::awaitable<bool> {
    EXPECT_TRUE(co_await req->up.writer->WriteMultiBuffer(ToMulti(RandomBytes(100, 1))));
    auto first = co_await req->down.reader->ReadMultiBuffer();
    req->down.reader->Interrupt();
    EXPECT_TRUE(co_await req->up.writer->WriteMultiBuffer(ToMulti(RandomBytes(100, 2))));
    co_return first.has_value();
  }(reqs[0]));
  EXPECT_TRUE(cut && *cut);
  const auto a = RandomBytes(30000, 3), b = RandomBytes(5, 4);
  std::vector<asio::awaitable<Answer>> rest;
  rest.push_back(Exchange(reqs[1], a));
  rest.push_back(Exchange(reqs[2], b));
  auto answers = testing::RunCoro(io, All(std::move(rest)), std::chrono::seconds(10));
  ASSERT_TRUE(answers);
  Settle(io);
  EXPECT_FALSE((*answers)[0].error);
  EXPECT_TRUE((*answers)[0].bytes == a);
  EXPECT_FALSE((*answers)[1].error);
  EXPECT_TRUE((*answers)[1].bytes == b);
  // The cut session was ended on the server too, as a failure, not as a finished one.
  EXPECT_TRUE(log.Contains("failed to write to downstream. closing session 1"));
  EXPECT_TRUE(echo->echo_failed["tcp:127.0.0.1:1000"]);
  EXPECT_FALSE(echo->echo_failed["tcp:127.0.0.1:1001"]);
  EXPECT_FALSE(joined.worker->Closed());
  CutConnection(joined.wire);
  Drain(io);
}

TEST(MuxTest, LosingTheConnectionCutsEverySessionWithAnError) {
  testing::CaptureLog log;
  asio::io_context io;
  auto echo = std::make_shared<EchoDispatcher>();
  auto joined = Join(io, echo);
  std::vector<std::shared_ptr<Request>> reqs;
  for (int i = 0; i < 3; ++i) {
    reqs.push_back(std::make_shared<Request>());
    ASSERT_TRUE(joined.worker->Dispatch(RequestTo(Target(i)), io.get_executor(), reqs.back()->SessionSide()));
  }
  auto cut = [](transport::Link wire, std::vector<std::shared_ptr<Request>> reqs) -> asio::awaitable<std::vector<Answer>> {
    // Every session is open and has answered once when the connection goes.
    for (auto& req : reqs) {
      EXPECT_TRUE(co_await req->up.writer->WriteMultiBuffer(ToMulti(RandomBytes(10, 7))));
      EXPECT_TRUE(co_await req->down.reader->ReadMultiBuffer());
    }
    CutConnection(wire);
    std::vector<asio::awaitable<Answer>> rest;
    for (auto& req : reqs) rest.push_back(ReadAnswer(req->down.reader));
    co_return co_await All(std::move(rest));
  };
  auto answers = testing::RunCoro(io, cut(joined.wire, reqs), std::chrono::seconds(10));
  ASSERT_TRUE(answers);
  for (const auto& a : *answers) {
    ASSERT_TRUE(a.error) << "a cut session must not look finished";
  }
  Settle(io);
  EXPECT_TRUE(joined.worker->Closed());
  EXPECT_TRUE(joined.worker->IsFull());
  EXPECT_TRUE(log.Contains("ends with its connection")) << ::testing::PrintToString(log.Lines());
  // A closed worker takes nothing more.
  auto late = std::make_shared<Request>();
  EXPECT_FALSE(joined.worker->Dispatch(RequestTo(Target(9)), io.get_executor(), late->SessionSide()));
  Drain(io);
}

// Workers over server workers made in advance, each counted.
class JoinedFactory final : public WorkerFactory {
 public:
  JoinedFactory(asio::io_context& io, ClientStrategy strategy) : io_(io), strategy_(strategy) {}
  Result<std::shared_ptr<ClientWorker>> Create(const asio::any_io_executor& executor) override {
    if (wires.empty()) return unexpected(Error("test", "no more connections"));
    auto wire = wires.back();
    wires.pop_back();
    created.push_back(wire);
    return ClientWorker::New(Context(), executor, wire, strategy_);
  }
  void Prepare(std::shared_ptr<features::routing::Dispatcher> d, int n) {
    for (int i = 0; i < n; ++i) wires.push_back(*testing::RunCoro(io_, ServeMux(Context(), d)).value());
  }
  void CutAll() {
    for (auto& w : created) CutConnection(w);
    for (auto& w : wires) CutConnection(w);
  }
  std::vector<transport::Link> wires, created;

 private:
  asio::io_context& io_;
  ClientStrategy strategy_;
};

TEST(MuxTest, PickerOpensAnotherConnectionAtEachLimit) {
  asio::io_context io;
  auto echo = std::make_shared<EchoDispatcher>();
  {
    SCOPED_TRACE("eight open at once");
    auto factory = std::make_shared<JoinedFactory>(io, ClientStrategy{.max_concurrency = 8});
    factory->Prepare(echo, 3);
    ClientManager manager(true, factory);
    std::vector<std::shared_ptr<Request>> held;
    for (int i = 0; i < 9; ++i) {
      held.push_back(std::make_shared<Request>());
      auto r = testing::RunCoro(io, manager.Dispatch(RequestTo(Target(i)), held.back()->SessionSide()));
      ASSERT_TRUE(r && *r);
      EXPECT_EQ(factory->created.size(), i < 8 ? 1u : 2u);
    }
    EXPECT_EQ(manager.Workers(), 2u);
    manager.Close();
    factory->CutAll();
    Drain(io);
  }
  {
    SCOPED_TRACE("three over a connection's life");
    auto factory = std::make_shared<JoinedFactory>(io, ClientStrategy{.max_connection = 3});
    factory->Prepare(echo, 3);
    ClientManager manager(true, factory);
    for (int i = 0; i < 4; ++i) {
      auto req = std::make_shared<Request>();
      auto r = testing::RunCoro(io, manager.Dispatch(RequestTo(Target(i)), req->SessionSide()));
      ASSERT_TRUE(r && *r);
      auto answer = testing::RunCoro(io, Exchange(req, {'x'}));
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->bytes, Bytes{'x'});
      EXPECT_EQ(factory->created.size(), i < 3 ? 1u : 2u);
    }
    manager.Close();
    factory->CutAll();
    Drain(io);
  }
  {
    SCOPED_TRACE("a factory failure comes back");
    auto factory = std::make_shared<JoinedFactory>(io, ClientStrategy{});
    ClientManager manager(true, factory);
    auto req = std::make_shared<Request>();
    auto r = testing::RunCoro(io, manager.Dispatch(RequestTo(Target(0)), req->SessionSide()));
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().Text(), "test: no more connections");
  }
}

// What the server sent back, frame by frame, until its side of the connection ended.
struct ServerReply {
  std::vector<FrameMetadata> frames;
  bool ended_cleanly = false;
};

// Reads until the server's side ends, or until the End frame of `until_end_of` when it is not 0.
asio::awaitable<ServerReply> ReadReply(std::shared_ptr<buf::Reader> from, std::uint16_t until_end_of) {
  buf::BufferedReader reader(std::move(from));
  ServerReply reply;
  for (;;) {
    auto meta = co_await ReadMetadata(reader);
    if (!meta) {
      reply.ended_cleanly = buf::IsEOF(meta.error());
      co_return reply;
    }
    if (meta->HasData() && !co_await DiscardFrameData(reader)) co_return reply;
    reply.frames.push_back(*meta);
    if (until_end_of != 0 && meta->status == SessionStatus::End && meta->session_id == until_end_of) co_return reply;
  }
}

TEST(MuxServerTest, BadFramesEndTheSessionOrTheConnectionWithTheirCause) {
  // A New frame for session 1 to tcp:127.0.0.1:1000 carrying "hi".
  const Bytes open = {0, 12, 0, 1, 1, 1, 1, 0x03, 0xe8, 1, 127, 0, 0, 1, 0, 2, 'h', 'i'};
  struct Case {
    const char* name;
    Bytes bytes;
    std::string log;          // logged cause
    bool connection_ends;     // the whole connection ends (else only the frame's session)
  };
  const std::vector<Case> cases = {
      {"unknown status", {0, 4, 0, 1, 9, 0}, "unknown status: 9", true},
      {"oversize metadata", {0x02, 0x01}, "invalid metalen 513", true},
      {"truncated frame", {0, 4, 0, 1}, "unexpected EOF", true},
      {"data for an unknown session", {0, 4, 0, 7, 2, 1, 0, 2, 'n', 'o'}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CaptureLog log;
    asio::io_context io;
    auto echo = std::make_shared<EchoDispatcher>();
    auto wire = testing::RunCoro(io, ServeMux(Context(), echo));
    ASSERT_TRUE(wire && *wire);
    auto reply = testing::RunCoro(io, [](transport::Link wire, Bytes open, Bytes bad, bool end)
                                          -> asio::awaitable<ServerReply> {
      EXPECT_TRUE(co_await wire.writer->WriteMultiBuffer(ToMulti(open)));
      EXPECT_TRUE(co_await wire.writer->WriteMultiBuffer(ToMulti(bad)));
      if (end) (void)common::Close(*wire.writer);
      co_return co_await ReadReply(wire.reader, end ? 0 : 7);
    }(**wire, open, c.bytes, c.connection_ends));
    ASSERT_TRUE(reply);
    Settle(io);
    if (c.connection_ends) {
      EXPECT_TRUE(log.Contains(c.log)) << c.log;
      EXPECT_TRUE(log.Contains("unexpected EOF")) << "the connection's end names its cause";
      // Session 1 had its target opened; it was cut, not finished.
      EXPECT_TRUE(echo->echo_failed["tcp:127.0.0.1:1000"]);
      EXPECT_TRUE(reply->ended_cleanly);
    } else {
      // The server tells the client that session 7 is gone, and goes on serving session 1.
      ASSERT_FALSE(reply->frames.empty());
      EXPECT_EQ(reply->frames.back().status, SessionStatus::End);
      EXPECT_FALSE(log.Contains("unexpected EOF"));
      auto more = testing::RunCoro(io, [](transport::Link wire) -> asio::awaitable<ServerReply> {
        // A Keep for session 1 with "yo", then the client ends the session.
        const Bytes keep_then_end = {0, 4, 0, 1, 2, 1, 0, 2, 'y', 'o', 0, 4, 0, 1, 3, 0};
        EXPECT_TRUE(co_await wire.writer->WriteMultiBuffer(ToMulti(keep_then_end)));
        co_return co_await ReadReply(wire.reader, 1);
      }(**wire));
      ASSERT_TRUE(more);
      EXPECT_EQ(more->frames.back().session_id, 1);
      EXPECT_FALSE(more->frames.back().HasError());
      EXPECT_FALSE(echo->echo_failed["tcp:127.0.0.1:1000"]);
    }
    CutConnection(**wire);
    Drain(io);
  }
}

}  // namespace
}  // namespace zerran::common::mux

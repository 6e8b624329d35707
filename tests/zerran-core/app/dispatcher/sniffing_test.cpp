/*
 * Checks sniffing in three layers: the Sniffer that tries its protocol sniffers on a byte span,
 * the sniffer coroutine that feeds it from a CachedReader, and shouldOverride, which matches a
 * result against a list of protocols. The fixture chains a pipe, a counting reader and the cache,
 * so tests can tell how many timed reads a verdict took and that the bytes are still there
 * afterwards. The pipe stays open unless a test closes it, so a lack of bytes shows up as a
 * timeout and not as the end of the stream.
 */
#include "zerran-core/app/dispatcher/sniffing.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "support/coro.h"
#include "zerran-core/app/dispatcher/cached_reader.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::app::dispatcher {
namespace {

using namespace testing;

// Gives a view that owns nothing, so the text must outlive the call. A plain literal is measured
// up to its first zero byte, which is why a payload holding one would arrive cut short.
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// This error means that no verdict is possible yet; other errors are settled failures, so the two
// must not be mixed up.
bool IsNoClue(const Result<SniffResultPtr>& r) {
  return !r && common::errors::Is(r.error(), common::errors::Errc::no_clue);
}

class Fixed final : public SniffResult {
 public:
  Fixed(std::string protocol, std::string domain) : protocol_(std::move(protocol)), domain_(std::move(domain)) {}
  std::string Protocol() const override { return protocol_; }
  std::string Domain() const override { return domain_; }

 private:
  std::string protocol_, domain_;
};

// A result standing for every protocol whose name starts with `family`.
class Family final : public SniffResult, public SnifferIsProtoSubsetOf {
 public:
  explicit Family(std::string family) : family_(std::move(family)) {}
  // Does not start with the family name used in the tests, so a match can only come through
  // IsProtoSubsetOf.
  std::string Protocol() const override { return "family+others"; }
  std::string Domain() const override { return "f.example"; }
  // The list entry is tested against the family, not the other way round: for the family
  // "fakedns", the entry "fakedns" matches and "http" does not.
  bool IsProtoSubsetOf(std::string_view name) const override { return name.starts_with(family_); }

 private:
  std::string family_;
};

// The uplink pipe as the dispatcher sees it, counting the timed reads the sniffer makes.
class CountingReader final : public buf::TimeoutReader, public common::Interruptible {
 public:
  explicit CountingReader(std::shared_ptr<transport::pipe::Reader> r) : r_(std::move(r)) {}
  buf::Task<Result<buf::MultiBuffer>> ReadMultiBuffer() override { return r_->ReadMultiBuffer(); }
  buf::Task<Result<buf::MultiBuffer>> ReadMultiBufferTimeout(std::chrono::steady_clock::duration d) override {
    // Counted when the read is asked for, whether or not bytes arrive. Plain reads are not
    // counted, so replaying the stream leaves the number alone.
    ++timed_reads;
    return r_->ReadMultiBufferTimeout(d);
  }
  void Interrupt() override { r_->Interrupt(); }
  int timed_reads = 0;

 private:
  std::shared_ptr<transport::pipe::Reader> r_;
};

class SniffingTest : public ::testing::Test {
 protected:
  // Writes the text into the pipe (without closing it).
  void Send(std::string_view text) {
    // The writer and the buffer are parameters of the lambda, so the coroutine frame holds them
    // while the write is suspended.
    zerran::testing::RunCoro(io, [](auto w, buf::MultiBuffer mb) -> boost::asio::awaitable<void> {
      (void)co_await w->WriteMultiBuffer(std::move(mb));
    }(pipe.writer, FromString(text)));
  }

  // Passes the cache as a raw pointer, which the fixture keeps alive. A run that does not finish
  // becomes an "unfinished" error, so callers have a single Result to check.
  Result<SniffResultPtr> RunSniffer(Sniffer s, bool metadata_only = false) {
    auto r = zerran::testing::RunCoro(io, sniffer(common::Context(), std::move(s), cached.get(), metadata_only));
    return r ? *r : unexpected(Error({}, "unfinished"));
  }
  Result<SniffResultPtr> RunSniffer() { return RunSniffer(NewSniffer(common::Context())); }

  boost::asio::io_context io;
  // The next two members wrap this pipe's reader one after the other and depend on this order of
  // declaration. Sniffed bytes pass from the pipe through the counter into the cache.
  transport::pipe::Ends pipe = transport::pipe::New();
  std::shared_ptr<CountingReader> counting = std::make_shared<CountingReader>(pipe.reader);
  std::shared_ptr<CachedReader> cached = std::make_shared<CachedReader>(counting);
};

// A Sniffer remembers which protocols it has ruled out, so the same request gives different
// results depending on what was shown before.
TEST(Sniffer, KeepsOnlySniffersThatNeedMoreBytes) {
  common::Context ctx;
  auto s = NewSniffer(ctx);
  // Short for TLS and BitTorrent, but no HTTP method: HTTP is dropped for good.
  EXPECT_TRUE(IsNoClue(s.Sniff(ctx, Bytes("\x16\x03\x01\x02\x01\x01\x01"))));
  // A complete HTTP request is now refused, because the first call left only sniffers that reject
  // it.
  auto later = s.Sniff(ctx, Bytes("GET / HTTP/1.1\r\nHost: a.example\r\n\r\n"));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().Text(), "app/dispatcher: unknown content");

  auto again = NewSniffer(ctx);
  // "GE" is the beginning of GET, so HTTP stays in the running and the next call can decide.
  EXPECT_TRUE(IsNoClue(again.Sniff(ctx, Bytes("GE"))));
  auto http = again.Sniff(ctx, Bytes("GET / HTTP/1.1\r\nHost: a.example\r\n\r\n"));
  ASSERT_TRUE(http) << http.error().Text();
  EXPECT_EQ((*http)->Protocol(), "http1");
  EXPECT_EQ((*http)->Domain(), "a.example");

  // The literal is split because B is a hex digit and would otherwise be read as part of the \x13
  // escape. The byte is 19, the length of the text that follows it.
  auto bt = NewSniffer(ctx).Sniff(ctx, Bytes("\x13" "BitTorrent protocol"));
  ASSERT_TRUE(bt) << bt.error().Text();
  EXPECT_EQ((*bt)->Protocol(), "bittorrent");
}

// A metadata pass that finds nothing must not use up the content sniffers, as the same object is
// asked for both.
TEST(Sniffer, NoMetadataSniffersWithoutAFakeDNSPool) {
  common::Context ctx;
  auto s = NewSniffer(ctx);
  EXPECT_TRUE(IsNoClue(s.SniffMetadata(ctx)));
  // The content sniffers are still all there.
  auto http = s.Sniff(ctx, Bytes("GET / HTTP/1.1\r\nHost: a.example\r\n\r\n"));
  EXPECT_TRUE(http);
}

// Nothing is written and the pipe stays open, so each timed read runs out. The error differs from
// "unknown content", which needs bytes that were looked at.
TEST_F(SniffingTest, TimesOutAfterTwoReadsWithoutBytes) {
  auto r = RunSniffer();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "app/dispatcher: timeout on sniffing");
  EXPECT_EQ(counting->timed_reads, kSniffAttempts);
}

TEST_F(SniffingTest, FullBufferWithoutDecisionIsUnknownAfterOneRead) {
  // Undecided for HTTP (no Host yet) and longer than one Buffer.
  const std::string request = "GET / HTTP/1.1\r\nCookie: " + std::string(3000, 'c') + "\r\nHost: a.example\r\n\r\n";
  Send(request);
  auto r = RunSniffer();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "app/dispatcher: unknown content");
  // Once the buffer is full another read could not show the sniffer anything more, so the
  // remaining attempt is not made.
  EXPECT_EQ(counting->timed_reads, 1);
  // Nothing was consumed: the outbound reads the request from its start.
  (void)pipe.writer->Close();
  // ReadAll stops only when a read fails, so the writer has to be closed first or this would wait
  // for more bytes.
  auto replay = zerran::testing::RunCoro(io, ReadAll(*cached));
  EXPECT_EQ(replay, request);
}

// No sniffer can still match after these bytes, so the verdict comes without a second read, unlike
// a short prefix such as "GE".
TEST_F(SniffingTest, ForeignBytesAreUnknownAtOnce) {
  Send("SSH-2.0-OpenSSH_9.2\r\n");
  auto r = RunSniffer();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "app/dispatcher: unknown content");
  EXPECT_EQ(counting->timed_reads, 1);
}

TEST_F(SniffingTest, MetadataAndContentOutcomesCombine) {
  // A metadata sniffer (as a fake-DNS pool would be) and a content sniffer, each switchable.
  struct Case {
    std::string name;
    bool meta_ok;
    bool content_ok;
    bool metadata_only;
    std::string want;  // protocol/domain/protocol-for-domain, or the error text
  };
  const std::vector<Case> cases = {
      {"both", true, true, false, "tls/meta.example/fakedns"},
      {"metadata only succeeds", true, false, false, "fakedns/meta.example/"},
      {"content only succeeds", false, true, false, "tls/content.example/"},
      {"neither", false, false, false, "app/dispatcher: unknown content"},
      {"metadata only asked", true, true, true, "fakedns/meta.example/"},
  };
  for (const auto& c : cases) {
    // The flag after each function says which pass it belongs to: true for metadata, false for
    // content. The functions refer to the current case, which is valid because the run ends within
    // the iteration.
    Sniffer s({
        {[&](const common::Context&, std::span<const std::uint8_t>) -> Result<SniffResultPtr> {
           if (c.meta_ok) return std::make_shared<Fixed>("fakedns", "meta.example");
           return unexpected(common::errors::Sentinel(common::errors::Errc::no_clue));
         },
         true},
        {[&](const common::Context&, std::span<const std::uint8_t> payload) -> Result<SniffResultPtr> {
           EXPECT_FALSE(payload.empty());
           if (c.content_ok) return std::make_shared<Fixed>("tls", "content.example");
           // A plain error, not a no_clue one, so this sniffer is dropped at once and no second
           // read follows.
           return unexpected(Error({}, "content failed"));
         },
         false},
    });
    // The draining read at the end of each case may be counted too, so only the difference within
    // a case is compared.
    const int reads_before = counting->timed_reads;
    Send("payload");
    auto r = RunSniffer(std::move(s), c.metadata_only);
    std::string got;
    if (r) {
      // Only a result built from both passes is a composite. When one side succeeded alone the
      // cast gives null and the third part stays empty.
      const auto* composite = dynamic_cast<const SnifferResultComposite*>(r->get());
      got = (*r)->Protocol() + "/" + (*r)->Domain() + "/" + (composite ? composite->ProtocolForDomainResult() : "");
    } else {
      got = r.error().Text();
    }
    // When both succeed, the protocol comes from the content and the domain from the metadata,
    // hence "tls/meta.example/fakedns".
    EXPECT_EQ(got, c.want) << c.name;
    // Asking for metadata only must not touch the pipe, even though a payload is waiting in it.
    EXPECT_EQ(counting->timed_reads - reads_before, c.metadata_only ? 0 : 1) << c.name;
    // Drain what the case left in the cache.
    auto drained = zerran::testing::RunCoro(io, cached->ReadMultiBufferTimeout(std::chrono::milliseconds(1)));
    (void)drained;
  }
}

// The two undecided bytes sit in the cache when the interrupt comes. The next read must fail with
// closed_pipe; getting "GE" back would mean that the cache outlived the interrupt.
TEST_F(SniffingTest, InterruptDropsTheCacheAndThePipe) {
  Send("GE");
  auto r = RunSniffer();
  EXPECT_FALSE(r);
  cached->Interrupt();
  auto after = zerran::testing::RunCoro(io, cached->ReadMultiBuffer());
  // The outer value says that the read finished, the inner one would hold data; an interrupted
  // reader has to finish and fail, not hang.
  ASSERT_TRUE(after.has_value());
  ASSERT_FALSE(*after);
  EXPECT_TRUE(common::errors::Is(after->error(), common::errors::Errc::closed_pipe));
}

TEST(ShouldOverride, ProtocolPrefixes) {
  const auto http1 = std::make_shared<Fixed>("http1", "a");
  const auto http2 = std::make_shared<Fixed>("http2", "a");
  const auto tls = std::make_shared<Fixed>("tls", "a");
  // The first argument supplies the domain and the second the content protocol, and the order
  // matters: only the first is matched against the list.
  const auto composite = std::make_shared<CompositeResult>(std::make_shared<Fixed>("fakedns", "a"), tls);
  const auto family = std::make_shared<Family>("fakedns");
  struct Case {
    std::string name;
    SniffResultPtr result;
    std::vector<std::string> list;
    bool want;
  };
  // An entry matches when the protocol starts with it, so "http" covers "http1" and "http2", while
  // "tls1.3" is longer than "tls" and does not match. An empty list matches nothing.
  const std::vector<Case> cases = {
      {"http covers http1", http1, {"http"}, true},
      {"http covers http2", http2, {"tls", "http"}, true},
      {"tls is not http", tls, {"http"}, false},
      {"empty list", tls, {}, false},
      {"name longer than protocol", tls, {"tls1.3"}, false},
      {"composite uses the domain side", composite, {"fakedns"}, true},
      {"composite ignores the content side", composite, {"tls"}, false},
      {"family member", family, {"fakedns"}, true},
      {"not of the family", family, {"http"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(shouldOverride(*c.result, c.list), c.want) << c.name;
}

}  // namespace
}  // namespace zerran::app::dispatcher

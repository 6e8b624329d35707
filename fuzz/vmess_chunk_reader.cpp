// The body readers of every security type and option set on arbitrary bytes: authenticated chunks
// (AEAD, FNV and no-op authenticators; plain, masked and sealed lengths; with and without padding),
// the plain chunk stream and the legacy CFB forms, read through the selection table. The first
// byte picks the configuration, the second the read size and the mode: raw input as the wire, or
// the input written through the matching writer (as records cut at input-chosen places) with at
// most one byte changed. Checked: a reader never returns more bytes than the wire held, always
// ends (data stops, an error comes), a written stream reads back exactly when unchanged, and an
// authenticated form never returns a record that was changed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/common/buf/reader.h"
#include "zerran-core/common/errors/errors.h"
#include "zerran-core/proxy/vmess/encoding/body.h"

#include "support.h"

namespace {

using namespace zerran;
using fuzz::Check;
namespace buf = common::buf;
namespace protocol = common::protocol;
using proxy::vmess::encoding::BodyDirection;
using proxy::vmess::encoding::BodyKeys;
using Bytes = std::vector<std::uint8_t>;

class Sink final : public buf::Writer {
 public:
  buf::Task<Result<void>> WriteMultiBuffer(buf::MultiBuffer mb) override {
    for (const auto& b : mb) data.insert(data.end(), b.Bytes().begin(), b.Bytes().end());
    co_return Result<void>{};
  }
  Bytes data;
};

constexpr protocol::SecurityType kSecurities[] = {
    protocol::SecurityType::AES128_GCM, protocol::SecurityType::CHACHA20_POLY1305, protocol::SecurityType::NONE,
    protocol::SecurityType::LEGACY};
constexpr std::uint8_t kOptions[] = {0x00, 0x01, 0x05, 0x0D, 0x11, 0x1D, 0x09};
constexpr int kConfigs = 4 * 7 * 2 * 2;

BodyKeys Keys(std::uint8_t seed) {
  BodyKeys k;
  for (std::size_t i = 0; i < 16; ++i) {
    k.key[i] = static_cast<std::uint8_t>(seed + i);
    k.iv[i] = static_cast<std::uint8_t>(seed ^ (i * 29));
  }
  return k;
}

struct Config {
  protocol::RequestHeader header;
  BodyDirection direction;
  BodyKeys self;
  BodyKeys request;
};

Config Pick(std::uint8_t b) {
  int v = b % kConfigs;
  Config c;
  c.header.security = kSecurities[v % 4];
  v /= 4;
  c.header.option.bits = kOptions[v % 7];
  v /= 7;
  c.header.command = v % 2 == 0 ? protocol::RequestCommand::TCP : protocol::RequestCommand::UDP;
  v /= 2;
  c.direction = v == 0 ? BodyDirection::Request : BodyDirection::Response;
  c.request = Keys(0x21);
  c.self = c.direction == BodyDirection::Request ? c.request : Keys(0x77);
  return c;
}

bool Authenticated(const Config& c) {
  const auto s = c.header.security;
  if (s == protocol::SecurityType::AES128_GCM || s == protocol::SecurityType::CHACHA20_POLY1305) return true;
  return s == protocol::SecurityType::LEGACY && c.header.option.Has(protocol::RequestOption::ChunkStream);
}

// Reads until the reader reports an error; what it returned.
boost::asio::awaitable<void> ReadAll(std::shared_ptr<buf::Reader> reader, std::size_t wire_size, Bytes& got) {
  // Each successful call returns at least one byte, so the wire's size bounds the calls.
  for (std::size_t i = 0; i <= wire_size + 1; ++i) {
    auto mb = co_await reader->ReadMultiBuffer();
    if (!mb) co_return;
    for (const auto& b : *mb) got.insert(got.end(), b.Bytes().begin(), b.Bytes().end());
    Check(got.size() <= wire_size, "never more plaintext than wire bytes");
  }
  Check(false, "the reader ends");
}

boost::asio::awaitable<void> WriteAll(std::shared_ptr<buf::Writer> writer, std::span<const std::uint8_t> input,
                                      std::span<const std::uint8_t> cuts) {
  std::size_t at = 0;
  for (std::size_t i = 0; at < input.size(); ++i) {
    const std::size_t n = std::min<std::size_t>(input.size() - at, 1 + (i < cuts.size() ? cuts[i] : 255) * 16);
    buf::MultiBuffer mb;
    buf::MergeBytes(mb, input.subspan(at, n));
    at += n;
    (void)co_await writer->WriteMultiBuffer(std::move(mb));
  }
  (void)co_await writer->WriteMultiBuffer({});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Config config = Pick(data[0]);
  const std::size_t step = 1 + (data[1] >> 1) * 37;
  const bool write_first = (data[1] & 1) != 0;
  std::span<const std::uint8_t> input(data + 2, size - 2);
  boost::asio::io_context io;

  // The legacy response stream sits inside the session's CFB layer; leaving it out here is the
  // same as a session whose CFB layer is the identity, which changes nothing for the reader.
  Bytes wire;
  Bytes sent;
  std::size_t changed = SIZE_MAX;
  if (write_first) {
    // Input: [cut sizes count][cut sizes...][change position (2 bytes)][payload]
    if (input.size() < 3) return 0;
    const std::size_t ncuts = std::min<std::size_t>(input[0], input.size() - 3);
    const auto cuts = input.subspan(1, ncuts);
    const std::size_t position = static_cast<std::size_t>(input[1 + ncuts]) << 8 | input[2 + ncuts];
    const auto payload = input.subspan(3 + ncuts);
    if (config.header.command == protocol::RequestCommand::UDP) return 0;  // datagrams may be dropped
    auto sink = std::make_shared<Sink>();
    auto writer = proxy::vmess::encoding::NewBodyWriter(config.header, config.direction, config.self, config.request, sink);
    Check(writer.has_value(), "every configuration has a writer");
    boost::asio::co_spawn(io, WriteAll(*writer, payload, cuts), boost::asio::detached);
    io.run();
    io.restart();
    wire = std::move(sink->data);
    sent.assign(payload.begin(), payload.end());
    if (position < wire.size() && position % 3 != 0) {
      changed = position;
      wire[position] ^= 0x5A;
    }
  } else {
    wire.assign(input.begin(), input.end());
  }

  auto source = std::make_shared<fuzz::StepSource>(wire, step);
  auto reader = proxy::vmess::encoding::NewBodyReader(config.header, config.direction, config.self, config.request,
                                                      std::make_shared<buf::BufferedReader>(buf::NewReader(source)));
  Check(reader.has_value(), "every configuration has a reader");
  Bytes got;
  boost::asio::co_spawn(io, ReadAll(*reader, wire.size(), got), boost::asio::detached);
  io.run();

  if (write_first) {
    if (changed == SIZE_MAX) {
      Check(got == sent, "an unchanged stream reads back whole");
    } else if (Authenticated(config)) {
      Check(got.size() <= sent.size() && std::equal(got.begin(), got.end(), sent.begin()),
            "an authenticated form returns only records that were not changed");
    }
  }
  return 0;
}

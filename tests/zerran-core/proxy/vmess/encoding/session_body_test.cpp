// Whole exchanges through both sessions: header, body and response, for each security and header
// form, so that each session hands the body codecs the keys and streams of its direction.
#include <gtest/gtest.h>

#include "fixture.h"
#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/proxy/vmess/encoding/client.h"
#include "zerran-core/proxy/vmess/encoding/server.h"

namespace zerran::proxy::vmess::encoding {
namespace {

using namespace encoding::testing;
namespace buf = common::buf;

// Copies the bytes into the buffer chain that the body writers consume.
buf::MultiBuffer Multi(const Bytes& b) {
  buf::MultiBuffer mb;
  buf::MergeBytes(mb, b);
  return mb;
}

// Reads from the body reader until `size` bytes came (or it fails).
Bytes ReadBody(boost::asio::io_context& io, buf::Reader& reader, std::size_t size) {
  Bytes out;
  // Stops once enough bytes came, since the tests write no end marker to wait for. The cap of 64
  // reads keeps a reader that yields only empty buffers from looping forever.
  for (int i = 0; i < 64 && out.size() < size; ++i) {
    auto mb = zerran::testing::RunCoro(io, reader.ReadMultiBuffer());
    if (!mb || !mb->has_value()) break;
    // A whole buffer is appended even if it goes past the requested size, so surplus data makes
    // the caller's comparison fail.
    for (const auto& b : **mb) out.insert(out.end(), b.Bytes().begin(), b.Bytes().end());
  }
  return out;
}

TEST(SessionBodies, RequestAndResponseBodiesCrossOver) {
  // The option bits vary along with the security: 0x1D is 0x0D plus the authenticated length, and
  // 0x00 sends the body without any option.
  const struct Case {
    const char* name;
    bool aead;
    pb::SecurityType security;
    std::uint8_t option;
  } cases[] = {
      {"aes-gcm, masked and padded", true, pb::AES128_GCM, 0x0D},
      {"chacha, authenticated length", true, pb::CHACHA20_POLY1305, 0x1D},
      {"none", true, pb::NONE, 0x05},
      {"zero", true, pb::NONE, 0x00},
      {"legacy security, legacy header", false, pb::LEGACY, 0x01},
      {"legacy security, aead header", true, pb::LEGACY, 0x01},
      {"aes-gcm, legacy header", false, pb::AES128_GCM, 0x0D},
  };
  boost::asio::io_context io;
  // The user has alternate ids because the table mixes both header forms, and the legacy form
  // needs them.
  const auto user = MakeUser(kLegacyUserID, 2, "u");
  auto validator = std::make_shared<UserValidator>();
  ASSERT_TRUE(validator->Add(user).has_value());
  const Bytes up = FromText("GET / HTTP/1.1\r\nHost: example.com\r\n\r\n");
  const Bytes down = FromText("HTTP/1.1 204 No Content\r\n\r\n");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestHeader request = TcpRequest(user);
    request.security = c.security;
    request.option.bits = c.option;

    // Client: header, one body payload.
    ClientSession client(c.aead, common::protocol::DefaultIDHash, 1);
    auto wire_up = std::make_shared<CollectingWriter>();
    ASSERT_TRUE(zerran::testing::RunCoro(io, client.EncodeRequestHeader(request, *wire_up))->has_value());
    // The body goes to the same writer as the header, so wire_up holds the request just as a
    // connection would carry it. The header has to be written first.
    auto body_writer = client.EncodeRequestBody(request, wire_up);
    ASSERT_TRUE(body_writer.has_value()) << body_writer.error().Text();
    ASSERT_TRUE(zerran::testing::RunCoro(io, (*body_writer)->WriteMultiBuffer(Multi(up)))->has_value());

    // Server: header, body.
    ServerSession server(validator);
    auto from_client = std::make_shared<BytesSource>(wire_up->data, 100);
    auto header = zerran::testing::RunCoro(io, server.DecodeRequestHeader(from_client));
    ASSERT_TRUE(header.has_value() && header->has_value()) << header->error().Text();
    // The body reader continues on the source where header decoding stopped, and takes security
    // and options from the decoded header, not from the client's request object.
    auto body_reader = server.DecodeRequestBody(**header, from_client);
    ASSERT_TRUE(body_reader.has_value()) << body_reader.error().Text();
    EXPECT_EQ(ReadBody(io, **body_reader, up.size()), up);

    // Server answers; client reads.
    auto wire_down = std::make_shared<CollectingWriter>();
    // A default response header is enough here; its option and command are covered by the
    // handshake tests.
    ASSERT_TRUE(zerran::testing::RunCoro(io, server.EncodeResponseHeader({}, wire_down))->has_value());
    // The server picks the response encoding from the request header it decoded, while the client
    // below uses its own copy of the request. Both must lead to the same codec.
    auto response_writer = server.EncodeResponseBody(**header, wire_down);
    ASSERT_TRUE(response_writer.has_value()) << response_writer.error().Text();
    ASSERT_TRUE(zerran::testing::RunCoro(io, (*response_writer)->WriteMultiBuffer(Multi(down)))->has_value());

    auto from_server = std::make_shared<BytesSource>(wire_down->data, 100);
    auto response = zerran::testing::RunCoro(io, client.DecodeResponseHeader(from_server));
    ASSERT_TRUE(response.has_value() && response->has_value()) << response->error().Text();
    // Must follow DecodeResponseHeader, which consumes the header bytes lying in front of the body
    // in this source.
    auto response_reader = client.DecodeResponseBody(request, from_server);
    ASSERT_TRUE(response_reader.has_value()) << response_reader.error().Text();
    // Comparing the response as well catches a session that mixes up the keys of the two
    // directions, which the request alone might not reveal.
    EXPECT_EQ(ReadBody(io, **response_reader, down.size()), down);
  }
}

}  // namespace
}  // namespace zerran::proxy::vmess::encoding

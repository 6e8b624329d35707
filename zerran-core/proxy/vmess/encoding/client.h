#pragma once
// The client side of the handshake: one session per outgoing connection, holding the random body
// keys, writing the request header (authenticated form, or the legacy form for accounts with
// alternate ids) and checking the server's response header.
#include <array>
#include <cstdint>
#include <memory>

#include "zerran-core/common/buf/buffer.h"
#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/protocol/headers.h"
#include "zerran-core/common/protocol/id.h"
#include "zerran-core/proxy/vmess/encoding/drain.h"

namespace zerran::proxy::vmess::encoding {

using Key16 = common::protocol::Key16;

class ClientSession {
 public:
  // NewClientSession: random request key, IV and response byte; response key and IV derived from
  // them (SHA-256 in the authenticated form, MD5 in the legacy one); the drainer from the seed.
  ClientSession(bool is_aead, common::protocol::IDHash id_hash, std::uint64_t behavior_seed);

  // Writes the whole request header to writer in one MultiBuffer.
  common::buf::Task<Result<void>> EncodeRequestHeader(const common::protocol::RequestHeader& header,
                                                      common::buf::Writer& writer);
  // Reads and checks the response header; afterwards ResponseReader() reads the rest of the
  // connection through AES-128-CFB with the response key and IV.
  common::buf::Task<Result<common::protocol::ResponseHeader>> DecodeResponseHeader(
      std::shared_ptr<common::buf::ByteReader> reader);

  // The request body writer over the connection (after the header).
  Result<std::shared_ptr<common::buf::Writer>> EncodeRequestBody(const common::protocol::RequestHeader& header,
                                                                 std::shared_ptr<common::buf::Writer> writer) const;
  // The response body reader, after DecodeResponseHeader; the legacy security reads through the
  // CFB stream of the response, the others from the connection.
  Result<std::shared_ptr<common::buf::Reader>> DecodeResponseBody(
      const common::protocol::RequestHeader& header, std::shared_ptr<common::buf::ByteReader> reader) const;

  // The header plaintext with `padding` random bytes (0..15), before sealing or encryption.
  Result<common::buf::Buffer> BuildRequestHeader(const common::protocol::RequestHeader& header, int padding) const;

  bool IsAEAD() const { return is_aead_; }
  const Key16& RequestBodyKey() const { return request_body_key_; }
  const Key16& RequestBodyIV() const { return request_body_iv_; }
  const Key16& ResponseBodyKey() const { return response_body_key_; }
  const Key16& ResponseBodyIV() const { return response_body_iv_; }
  std::uint8_t ResponseHeaderByte() const { return response_header_; }
  std::shared_ptr<common::buf::ByteReader> ResponseReader() const { return response_reader_; }

 private:
  common::buf::Task<Result<common::protocol::ResponseHeader>> DecodeAEADResponse(
      std::shared_ptr<common::buf::ByteReader> reader);
  common::buf::Task<Result<common::protocol::ResponseHeader>> DecodeLegacyResponse(
      std::shared_ptr<common::buf::ByteReader> reader);
  std::shared_ptr<common::buf::ByteReader> NewResponseCfbReader(std::shared_ptr<common::buf::ByteReader> reader) const;

  bool is_aead_;
  common::protocol::IDHash id_hash_;
  Key16 request_body_key_{};
  Key16 request_body_iv_{};
  Key16 response_body_key_{};
  Key16 response_body_iv_{};
  std::uint8_t response_header_ = 0;
  std::shared_ptr<common::buf::ByteReader> response_reader_;
  std::unique_ptr<Drainer> read_drainer_;
};

inline std::unique_ptr<ClientSession> NewClientSession(bool is_aead, common::protocol::IDHash id_hash,
                                                       std::uint64_t behavior_seed) {
  return std::make_unique<ClientSession>(is_aead, id_hash, behavior_seed);
}

// Checks and parses the plaintext of a response header: [response byte, option, command id,
// command length] + command. A command that does not decode is left out.
Result<common::protocol::ResponseHeader> ParseResponseHeader(std::span<const std::uint8_t> bytes,
                                                             std::uint8_t expected_byte);

}  // namespace zerran::proxy::vmess::encoding

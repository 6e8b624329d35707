#pragma once
// The server side of the handshake, the mirror of ClientSession: it finds the user from the first
// 16 bytes (an authentication id, else a legacy id hash), opens or decrypts the request header,
// checks it, and later writes the response header in the same form.
//
// A request that fails after its first bytes is not dropped at once: the caller drains the
// connection (ShouldDrain, DrainConnection) so that the point at which the server hangs up tells a
// prober nothing about where its bytes went wrong.
#include <array>
#include <cstdint>
#include <memory>

#include "zerran-core/common/buf/buffer.h"
#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/protocol/headers.h"
#include "zerran-core/proxy/vmess/encoding/drain.h"
#include "zerran-core/proxy/vmess/encoding/user_validator.h"

namespace zerran::proxy::vmess::encoding {

class ServerSession {
 public:
  explicit ServerSession(std::shared_ptr<UserValidator> validator);

  // The request header with the matched user. Failures: the reader's error for fewer than 16
  // bytes; "invalid user", "replayed request", "timestamp out of range" for a first block that is
  // no valid id; "truncated header" for a header cut short; "failed to decrypt header length",
  // "failed to decrypt header", "invalid protocol version: " + n, "unknown security type: " + n,
  // "unknown command: " + n, "invalid auth" (checksum) and address errors for a bad header. Each
  // failure is wrapped in "failed to read request header".
  common::buf::Task<Result<common::protocol::RequestHeader>> DecodeRequestHeader(
      std::shared_ptr<common::buf::ByteReader> reader);

  // After a failed DecodeRequestHeader: whether the peer got far enough to be drained.
  bool ShouldDrain() const { return should_drain_; }
  // Reads and discards what is left of the drain budget (bytes of the header count against it).
  common::buf::Task<Result<void>> DrainConnection(common::buf::ByteReader& reader) { return drainer_->Drain(reader); }

  // Writes the response header ([response byte, option, command id, command length] + command)
  // in the form the request came in. Afterwards ResponseWriter() encrypts the rest of the
  // response with AES-128-CFB (continuing the header's stream in the legacy form).
  common::buf::Task<Result<void>> EncodeResponseHeader(const common::protocol::ResponseHeader& header,
                                                       std::shared_ptr<common::buf::Writer> writer);

  // The request body reader over the connection (after the header).
  Result<std::shared_ptr<common::buf::Reader>> DecodeRequestBody(const common::protocol::RequestHeader& header,
                                                                 std::shared_ptr<common::buf::ByteReader> reader) const;
  // The response body writer, after EncodeResponseHeader; the legacy security writes through the
  // CFB stream of the response, the others to the connection.
  Result<std::shared_ptr<common::buf::Writer>> EncodeResponseBody(const common::protocol::RequestHeader& header,
                                                                  std::shared_ptr<common::buf::Writer> writer) const;

  bool IsAEAD() const { return is_aead_; }
  const Key16& RequestBodyKey() const { return request_body_key_; }
  const Key16& RequestBodyIV() const { return request_body_iv_; }
  const Key16& ResponseBodyKey() const { return response_body_key_; }
  const Key16& ResponseBodyIV() const { return response_body_iv_; }
  std::uint8_t ResponseHeaderByte() const { return response_header_; }
  std::shared_ptr<common::buf::Writer> ResponseWriter() const { return response_writer_; }

 private:
  common::buf::Task<Result<common::protocol::RequestHeader>> Decode(std::shared_ptr<common::buf::ByteReader> reader);
  // Reads the header plaintext from a source that yields it in the clear and checks it; the bytes
  // read are appended to b.
  common::buf::Task<Result<common::protocol::RequestHeader>> ParseHeader(common::buf::ByteReader& plain,
                                                                         common::buf::Buffer& b);

  std::shared_ptr<UserValidator> validator_;
  std::unique_ptr<Drainer> drainer_;
  bool should_drain_ = false;
  bool is_aead_ = false;
  Key16 request_body_key_{};
  Key16 request_body_iv_{};
  Key16 response_body_key_{};
  Key16 response_body_iv_{};
  std::uint8_t response_header_ = 0;
  std::shared_ptr<common::buf::Writer> response_writer_;
};

}  // namespace zerran::proxy::vmess::encoding

#pragma once
// The body codecs: which chunk writer or reader a request's security type and option bits select,
// for the request body (client writes, server reads) and the response body (server writes, client
// reads). Keys come in explicitly, so any session type can call these.
#include <array>
#include <cstdint>
#include <memory>

#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/protocol/headers.h"

namespace zerran::proxy::vmess::encoding {

struct BodyKeys {
  std::array<std::uint8_t, 16> key{};
  std::array<std::uint8_t, 16> iv{};
};

enum class BodyDirection { Request, Response };

// self: the body key and IV of this direction. request: the request body key and IV, which the
// authenticated-length form uses in both directions.
//
// The legacy security differs by direction: the request body starts its own AES-128-CFB stream
// with the self keys over the given writer or reader, while the response body continues the
// stream that protected the response header, so the caller passes the session's CFB writer or
// reader as the underlying one and no cipher is added here.
Result<std::shared_ptr<common::buf::Writer>> NewBodyWriter(const common::protocol::RequestHeader& header,
                                                           BodyDirection direction, const BodyKeys& self,
                                                           const BodyKeys& request,
                                                           std::shared_ptr<common::buf::Writer> writer);

// A byte source that is a BufferedReader is read through directly, so bytes it already holds
// (read together with the header) are part of the body.
Result<std::shared_ptr<common::buf::Reader>> NewBodyReader(const common::protocol::RequestHeader& header,
                                                           BodyDirection direction, const BodyKeys& self,
                                                           const BodyKeys& request,
                                                           std::shared_ptr<common::buf::ByteReader> reader);

}  // namespace zerran::proxy::vmess::encoding

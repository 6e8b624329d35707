// The datagrams of one UDP client: each is decoded, handed to its destination's entry in the
// client's session table, and every answer goes back to the client under the header it addressed.
#include <memory>

#include "zerran-core/common/buf/reader.h"
#include "zerran-core/common/log/access.h"
#include "zerran-core/common/log/log.h"
#include "zerran-core/common/protocol/request_context.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/proxy/socks/errors.h"
#include "zerran-core/proxy/socks/server.h"
#include "zerran-core/proxy/socks/udp_packet.h"
#include "zerran-core/proxy/socks/udp_session_table.h"

namespace zerran::proxy::socks {
namespace {

// The answer carries the destination the client addressed (a name stays a name), not the
// address that answered.
boost::asio::awaitable<void> WriteBackUDP(transport::internet::ConnectionPtr conn, common::Context ctx,
                                          common::buf::Buffer payload) {
  const auto id = common::session::ExportIDToError(ctx);
  NewError.Debug(id, "writing back UDP response with ", payload.Len(), " bytes");
  auto request = common::protocol::RequestHeaderFromContext(ctx);
  if (!request) co_return;
  auto packet = EncodeUDPPacket(*request, payload.Bytes());
  payload.Release();
  if (!packet) {
    NewError("failed to write UDP response").AtWarning().Base(std::move(packet.error())).WriteToLog(id);
    co_return;
  }
  if (auto w = co_await conn->Write(packet->Bytes()); !w) {
    NewError("failed to write UDP response").Base(std::move(w.error())).WriteToLog(id);
  }
}

// Whatever way the peer's relay ends, its destinations end with it.
struct CloseTable {
  std::shared_ptr<UDPSessionTable> table;
  ~CloseTable() { table->Close(); }
};

}  // namespace

boost::asio::awaitable<Result<void>> Server::HandleUDPPayload(common::Context ctx,
                                                              transport::internet::ConnectionPtr conn,
                                                              std::shared_ptr<features::routing::Dispatcher> dispatcher) {
  const auto id = common::session::ExportIDToError(ctx);
  auto table = std::make_shared<UDPSessionTable>(
      std::move(dispatcher), [conn](common::Context c, common::net::Destination, common::buf::Buffer payload) {
        return WriteBackUDP(conn, std::move(c), std::move(payload));
      });
  const CloseTable close_table{table};

  common::net::Destination source;
  if (auto inbound = common::session::InboundFromContext(ctx)) source = inbound->source;
  if (source.IsValid()) NewError.Info(id, "client UDP connection from ", source);

  std::shared_ptr<common::buf::Reader> reader = std::dynamic_pointer_cast<common::buf::Reader>(conn);
  if (!reader) reader = std::make_shared<common::buf::PacketReader>(conn);
  for (;;) {
    auto mb = co_await reader->ReadMultiBuffer();
    if (!mb) co_return unexpected(std::move(mb.error()));
    for (auto& packet : *mb) {
      auto request = DecodeUDPPacket(packet);
      if (!request) {
        // One bad datagram is dropped; the association goes on.
        NewError("failed to parse UDP request").Base(std::move(request.error())).AtInfo().WriteToLog(id);
        packet.Release();
        continue;
      }
      if (packet.IsEmpty()) {
        packet.Release();
        continue;
      }
      const auto dest = request->Destination();
      NewError.Debug(id, "send packet to ", dest, " with ", packet.Len(), " bytes");
      auto packet_ctx = source.IsValid() ? common::log::ContextWithAccepted(ctx, source, dest) : ctx;
      packet_ctx = common::protocol::ContextWithRequestHeader(
          packet_ctx, std::make_shared<common::protocol::RequestHeader>(std::move(*request)));
      co_await table->Dispatch(std::move(packet_ctx), dest, std::move(packet));
    }
  }
}

}  // namespace zerran::proxy::socks

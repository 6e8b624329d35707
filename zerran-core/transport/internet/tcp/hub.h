#pragma once
// The "tcp" transport's listener: a system listener (TCP, or UNIX for port 0) and its accept
// loop. The loop runs on the listener's executor and hands each accepted socket to the next
// engine executor, where the connection is made ready (PROXY header, TLS handshake, header
// obfuscator) and served by the handler in a coroutine of its own. The loop and the connections
// are sessions of the listener's gate, under the engine's: closing the listener closes the
// connections it accepted too.
#include <chrono>
#include <memory>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/net/address.h"
#include "zerran-core/common/net/port.h"
#include "zerran-core/common/task/gate.h"
#include "zerran-core/transport/internet/authenticator.h"
#include "zerran-core/transport/internet/listener.h"
#include "zerran-core/transport/internet/memory_config.h"
#include "zerran-core/transport/internet/system_listener.h"
#include "zerran-core/transport/internet/tls/config.h"

namespace zerran::transport::internet::tcp {

enum class AcceptErrorAction {
  Stop,     // the listener is closed: end the loop without a word
  Retry,    // log and accept again
  Backoff,  // out of descriptors: log, wait kAcceptBackoff, accept again
};
inline constexpr std::chrono::milliseconds kAcceptBackoff{500};

AcceptErrorAction ClassifyAcceptError(const Error& err, bool listener_closed);

class Listener final : public internet::Listener {
 public:
  // Starts the accept loop at once.
  // `tls` is none for a listener without TLS.
  Listener(const common::Context& ctx, std::shared_ptr<SystemListener> listener, std::shared_ptr<tls::TlsConfig> tls,
           std::shared_ptr<ConnectionAuthenticator> authenticator, ConnHandler handler);
  ~Listener() override;

  common::net::Destination Addr() const override { return listener_->Addr(); }
  Result<void> Close() override;

 private:
  std::shared_ptr<SystemListener> listener_;
  std::shared_ptr<common::task::Gate> gate_;
};

// Registered as the "tcp" listener. Failures: "failed to listen TCP on <address>:<port>",
// "failed to listen Unix Domain Socket on <address>", "invalid header settings",
// "invalid header settings.", and the refusal of a security other than TLS.
Result<ListenerPtr> ListenTCP(common::Context ctx, common::net::Address address, common::net::Port port,
                              MemoryStreamConfigPtr settings, ConnHandler handler);

}  // namespace zerran::transport::internet::tcp

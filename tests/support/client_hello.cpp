/*
 * Runs a TLS client handshake against memory buffers instead of a socket, so the library leaves
 * its opening bytes where they can be read back and returned.
 */
#include "support/client_hello.h"

#include <memory>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

namespace zerran::testing {

std::vector<std::uint8_t> BuildClientHello(const std::string& server_name) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  // `in` stays empty: reading from it asks for a retry, which is why the handshake ends in
  // WANT_READ.
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl.get(), in, out);  // the connection owns both now
  SSL_set_connect_state(ssl.get());
  if (!server_name.empty()) {
    EXPECT_EQ(SSL_set_tlsext_host_name(ssl.get(), server_name.c_str()), 1);
  }
  // Nothing answers, so the handshake stops after writing its first flight.
  EXPECT_EQ(SSL_get_error(ssl.get(), SSL_do_handshake(ssl.get())), SSL_ERROR_WANT_READ);
  // Sized by what is pending, so one read drains it.
  std::vector<std::uint8_t> hello(static_cast<std::size_t>(BIO_ctrl_pending(out)));
  EXPECT_EQ(BIO_read(out, hello.data(), static_cast<int>(hello.size())), static_cast<int>(hello.size()));
  return hello;
}

}  // namespace zerran::testing

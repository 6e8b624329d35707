/*
 * Runs the openssl command to make a self-signed EC authority in a new temporary folder, then has
 * that authority sign server certificates on request. A failure while making it is kept as text,
 * and Issue checks that text first, so nothing is signed by a half-made authority. Everything
 * issued goes into the same folder, which the destructor removes whole, so the paths handed out
 * are good only while the object lives.
 */
#include "support/test_ca.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/ip/address.hpp>

#include "support/engine.h"

namespace zerran::testing {

TestCa::TestCa() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array. dir_ is set
  // only after it succeeds, which leaves the destructor nothing to remove otherwise.
  char dir[] = "/tmp/zerran-ca-XXXXXX";
  if (::mkdtemp(dir) == nullptr) {
    error_ = "cannot make a temporary folder";
    return;
  }
  dir_ = dir;
  cert_ = dir_ + "/ca.pem";
  key_ = dir_ + "/ca.key";
  auto made = RunCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                          "-nodes", "-days", "2", "-subj", "/CN=Zerran Test Authority", "-addext",
                          "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                          "-keyout", key_, "-out", cert_},
                         30);
  if (made.status != 0) error_ = "openssl req for the authority failed with status " + std::to_string(made.status);
}

TestCa::~TestCa() {
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::optional<TestCa::Leaf> TestCa::Issue(const std::string& name, bool expired) {
  if (!ok()) return std::nullopt;
  // The number goes up even when signing fails later, so no two calls share file names.
  const std::string base = dir_ + "/leaf" + std::to_string(++issued_);
  Leaf leaf{base + ".pem", base + ".key"};
  boost::system::error_code ec;
  boost::asio::ip::make_address(name, ec);
  const std::string san = (ec ? "DNS:" : "IP:") + name;
  {
    // The inner scope closes the stream, so the extensions are written out before openssl reads
    // them.
    std::ofstream ext(base + ".ext");
    ext << "subjectAltName=" << san << "\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n";
  }
  auto csr = RunCommand({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                         "-subj", "/CN=" + name, "-keyout", leaf.key, "-out", base + ".csr"},
                        30);
  if (csr.status != 0) return std::nullopt;
  // One day back from now gives a certificate that has already expired.
  auto signed_cert = RunCommand({"openssl", "x509", "-req", "-in", base + ".csr", "-CA", cert_, "-CAkey", key_,
                                 "-CAcreateserial", "-days", expired ? "-1" : "1", "-extfile", base + ".ext", "-out",
                                 leaf.cert},
                                30);
  if (signed_cert.status != 0) return std::nullopt;
  return leaf;
}

}  // namespace zerran::testing

#pragma once
// A certificate authority made for one test by the openssl command, in a temporary folder that
// goes with it, and the server certificates it signs.
#include <optional>
#include <string>

namespace zerran::testing {

class TestCa {
 public:
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // False when the authority could not be made; error() tells why.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // PEM files of the authority.
  const std::string& cert() const { return cert_; }
  const std::string& key() const { return key_; }

  struct Leaf {
    std::string cert;  // PEM file
    std::string key;   // PEM file
  };
  // A server certificate for `name` (a DNS name, or an IP name when it is an IP literal), valid for
  // a day, or one that expired a day ago.
  std::optional<Leaf> Issue(const std::string& name, bool expired = false);

 private:
  std::string dir_;
  std::string cert_;
  std::string key_;
  std::string error_;
  int issued_ = 0;
};

}  // namespace zerran::testing

#pragma once
// A real TLS ClientHello, made by the TLS library in memory: the first record a client sends.
#include <cstdint>
#include <string>
#include <vector>

namespace zerran::testing {

// The whole first record (record header included). An empty server name sends no SNI extension.
std::vector<std::uint8_t> BuildClientHello(const std::string& server_name);

}  // namespace zerran::testing

#pragma once
// Standard base64 (RFC 4648 alphabet, with padding), as the service's envelopes and the login
// endpoint setting are written.
#include <string>
#include <string_view>

#include "orbalin/pkg/utils/result.h"

namespace orbalin::pkg::utils {

std::string EncodeBase64(std::string_view bytes);

// Refuses anything but whole padded groups of the standard alphabet; line breaks are skipped.
Result<std::string> DecodeBase64(std::string_view text);

// The decoding the client code uses: on failure it logs "Decode Error:" with the reason and
// gives empty text.
std::string Decode(std::string_view text);

}  // namespace orbalin::pkg::utils

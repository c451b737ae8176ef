// The PKCS#12 writer (RFC 7292): one fixed profile, byte for byte.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "keys/private_key.h"
#include "x509/certificate.h"

namespace convert::pkcs12 {

// Fills the span with random bytes, or throws ConversionError carrying the
// source's own message.
using RandomSource = std::function<void(std::span<uint8_t>)>;

// Builds the PFX: certificates (leaf first, then caCerts in order) in an
// RC2-40 encrypted safe, the key in a 3DES-shrouded bag, an HMAC-SHA1 MAC.
// password is UTF-8. random is read three times, 8 bytes each: key bag salt,
// certificate safe salt, MAC salt. Throws ConversionError on failure.
Bytes encodeP12(const RandomSource& random, const keys::PrivateKey& key,
                const x509::Certificate& leaf, const std::vector<x509::Certificate>& caCerts,
                std::string_view password);

}  // namespace convert::pkcs12

// The PKCS#12 writer (RFC 7292): one fixed profile, byte for byte.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "keys/private_key.h"
#include "x509/certificate.h"

namespace convert::pkcs12 {

// Fills the span with random bytes, or throws ConversionError carrying the
// source's own message.
using RandomSource = std::function<void(std::span<uint8_t>)>;

// Attributes beyond the localKeyId that the leaf's bag and the key bag
// always carry. Each is UTF-8 text, written as a BMPString; none is written
// when absent, so the defaults give the profile unchanged.
struct BagAttributes {
  // PKCS#9 friendlyName (RFC 2985 5.5.1), on the leaf's bag and the key bag.
  std::optional<std::string> friendlyName;
  // Microsoft's CSP name (1.3.6.1.4.1.311.17.1), on the key bag.
  std::optional<std::string> cspName;
};

// Builds the PFX: certificates (leaf first, then caCerts in order) in an
// RC2-40 encrypted safe, the key in a 3DES-shrouded bag, an HMAC-SHA1 MAC.
// password is UTF-8. random is read three times, 8 bytes each: key bag salt,
// certificate safe salt, MAC salt. Throws ConversionError on failure; an
// attribute that is empty, not UTF-8 or holds a character above U+FFFF is
// refused, like the password, before anything is drawn.
Bytes encodeP12(const RandomSource& random, const keys::PrivateKey& key,
                const x509::Certificate& leaf, const std::vector<x509::Certificate>& caCerts,
                std::string_view password, const BagAttributes& attributes = {});

}  // namespace convert::pkcs12

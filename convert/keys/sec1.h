// The reader and the writer of ECPrivateKey (SEC 1, RFC 5915) on the four
// named curves.
#pragma once

#include <optional>

#include "bytes.h"
#include "keys/private_key.h"

namespace convert::keys {

// Reads an ECPrivateKey; curveOid (OBJECT IDENTIFIER contents), when given,
// overrides the parameters inside the structure. Bytes after the structure
// are ignored. Throws ConversionError with the reader's text.
PrivateKey readECKey(ByteView der, std::optional<ByteView> curveOid = std::nullopt);

// Writes key as an ECPrivateKey of version 1: the scalar left-padded to the
// order's width, the public point under [1], no [0] parameters (the PKCS#8
// algorithm carries the curve). Throws ConversionError with an "x509: "
// text when the scalar or the point has the wrong width.
SecureBytes encodeECPrivateKey(const EcPrivateKey& key, const crypto::CurveInfo& info);

}  // namespace convert::keys

// X.509 certificate parsing (RFC 5280).
#pragma once

#include "bytes.h"
#include "keys/keys.h"

namespace convert {

// Parses one DER certificate, which must fill der exactly. Throws
// ConversionError with an "asn1: " or "x509: " text when it is malformed.
Certificate parseCertificate(ByteView der);

}  // namespace convert

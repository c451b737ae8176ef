// A certificate (RFC 5280) and how it is parsed.
#pragma once

#include "bytes.h"
#include "x509/public_key.h"

namespace convert::x509 {

// A parsed X.509 certificate that keeps its exact DER.
struct Certificate {
  Bytes der;
  PublicKey publicKey;
};

// Parses one DER certificate, which must fill der exactly. Throws
// ConversionError with an "asn1: " or "x509: " text when it is malformed.
Certificate parseCertificate(ByteView der);

// A CA certificate: parsed as above, but its public key is carried unread
// (KeyUse::kCarried) and the result's publicKey is OtherPublicKey.
Certificate parseCaCertificate(ByteView der);

}  // namespace convert::x509

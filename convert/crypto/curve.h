// The four named curves the system accepts, and their facts in one table:
// the OID that names each in a certificate or a key, its name, the widths of
// its field and order, and OpenSSL's identifier for the arithmetic (ec.h).
#pragma once

#include <cstddef>

#include "bytes.h"

namespace convert::crypto {

enum class Curve { P224, P256, P384, P521 };

struct CurveInfo {
  Curve curve;
  const char* name;    // "P-256"
  ByteView oid;        // contents of the OBJECT IDENTIFIER (no tag, no length)
  size_t scalarBytes;  // byte length of the curve order
  size_t fieldBytes;   // byte length of a field element (X or Y)
  int opensslNid;      // the NID ec.cpp hands to OpenSSL
};

const CurveInfo& curveInfo(Curve curve);
// The curve whose OBJECT IDENTIFIER contents are oid, or nullptr.
const CurveInfo* curveByOid(ByteView oid);

}  // namespace convert::crypto

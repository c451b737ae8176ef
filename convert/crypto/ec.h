// Arithmetic on the four named curves through OpenSSL. Every function
// throws ConversionError when OpenSSL itself fails; none of them fails on
// well-formed arguments.
#pragma once

#include "bytes.h"
#include "crypto/curve.h"

namespace convert::crypto {

// The curve order, big-endian.
Bytes ecOrder(Curve curve);
// True when point is an uncompressed point (04 || X || Y, each of the
// field's width) that lies on the curve.
bool ecPointOnCurve(Curve curve, ByteView point);
// scalar * G as an uncompressed point; the scalar must be in [1, order).
Bytes ecPublicPoint(Curve curve, ByteView scalar);

}  // namespace convert::crypto

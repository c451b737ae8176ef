// Curve arithmetic through OpenSSL's EC_GROUP and EC_POINT.
#include "crypto/ec.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>

#include "crypto/openssl_call.h"

namespace convert::crypto {
namespace {

// The curve operations start here, so the queue is cleared here for them.
EcGroup group(Curve curve) {
  ERR_clear_error();
  EcGroup g(EC_GROUP_new_by_curve_name(curveInfo(curve).opensslNid));
  if (!g) {
    fail("EC_GROUP_new_by_curve_name");
  }
  return g;
}

}  // namespace

Bytes ecOrder(Curve curve) {
  EcGroup g = group(curve);
  const BIGNUM* order = EC_GROUP_get0_order(g.get());
  Bytes out(static_cast<size_t>(BN_num_bytes(order)));
  BN_bn2bin(order, out.data());
  return out;
}

bool ecPointOnCurve(Curve curve, ByteView point) {
  EcGroup g = group(curve);
  if (point.size() != 1 + 2 * curveInfo(curve).fieldBytes || point[0] != 0x04) {
    return false;
  }
  EcPoint p(EC_POINT_new(g.get()));
  BnCtx ctx = secureBnCtx();
  if (!p) {
    fail("EC_POINT_new");
  }
  // EC_POINT_oct2point checks that the point lies on the curve.
  bool ok = EC_POINT_oct2point(g.get(), p.get(), point.data(), point.size(), ctx.get()) == 1 &&
            EC_POINT_is_at_infinity(g.get(), p.get()) == 0 &&
            EC_POINT_is_on_curve(g.get(), p.get(), ctx.get()) == 1;
  ERR_clear_error();
  return ok;
}

Bytes ecPublicPoint(Curve curve, ByteView scalar) {
  EcGroup g = group(curve);
  BnPtr k(BN_secure_new());
  if (!k) {
    fail("BN_new");
  }
  if (BN_bin2bn(scalar.data(), intLength(scalar.size(), "BN_bin2bn"), k.get()) == nullptr) {
    fail("BN_bin2bn");
  }
  EcPoint p(EC_POINT_new(g.get()));
  BnCtx ctx = secureBnCtx();
  if (!p) {
    fail("EC_POINT_new");
  }
  check(EC_POINT_mul(g.get(), p.get(), k.get(), nullptr, nullptr, ctx.get()), "EC_POINT_mul");
  const size_t size = 1 + 2 * curveInfo(curve).fieldBytes;
  Bytes out(size);
  if (EC_POINT_point2oct(g.get(), p.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(),
                         ctx.get()) != size) {
    fail("EC_POINT_point2oct");
  }
  return out;
}

}  // namespace convert::crypto

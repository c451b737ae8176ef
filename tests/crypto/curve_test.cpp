#include "crypto/curve.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/objects.h>

#include <memory>
#include <vector>

#include "test_support.h"

namespace convert::crypto {
namespace {

using testing_support::toHex;

// Every row of the table against OpenSSL's own facts for its NID: the OID,
// the order and field widths; and the OID leads back to the row.
TEST(CurveTable, EveryRowAgreesWithOpenSsl) {
  for (Curve c : {Curve::P224, Curve::P256, Curve::P384, Curve::P521}) {
    const CurveInfo& info = curveInfo(c);
    SCOPED_TRACE(info.name);
    EXPECT_EQ(info.curve, c);
    const ASN1_OBJECT* object = OBJ_nid2obj(info.opensslNid);
    ASSERT_NE(object, nullptr);
    const std::vector<uint8_t> oid(OBJ_get0_data(object),
                                   OBJ_get0_data(object) + OBJ_length(object));
    EXPECT_EQ(toHex(info.oid), toHex(oid));
    const std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(
        EC_GROUP_new_by_curve_name(info.opensslNid), EC_GROUP_free);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(info.scalarBytes,
              static_cast<size_t>(BN_num_bytes(EC_GROUP_get0_order(group.get()))));
    EXPECT_EQ(info.fieldBytes, (static_cast<size_t>(EC_GROUP_get_degree(group.get())) + 7) / 8);
    EXPECT_EQ(curveByOid(info.oid), &info);
  }
  // secp256k1, 1.3.132.0.10, is not one of ours; nor is a prefix of P-256's.
  EXPECT_EQ(curveByOid(testing_support::fromHex("2B8104000A")), nullptr);
  EXPECT_EQ(curveByOid(curveInfo(Curve::P256).oid.first(7)), nullptr);
}

}  // namespace
}  // namespace convert::crypto

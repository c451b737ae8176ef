// The PKCS#12 writer: the password as a BMPString, the certificate and key
// bags, the two encrypted safes and the MAC, in the fixed profile's order.
#include "pkcs12/pkcs12.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "conversion_error.h"
#include "crypto/crypto.h"
#include "crypto/kdf.h"
#include "der/tags.h"
#include "der/writer.h"
#include "keys/pkcs8.h"
#include "utf8.h"

namespace convert::pkcs12 {
namespace {

constexpr char kNotUcs2[] = "pkcs12: string contains characters that cannot be encoded in UCS-2";
constexpr char kPkcs8Failed[] = "pkcs12: error encoding PKCS#8 private key: ";
constexpr char kSaltFailed[] = "pkcs12: error reading random salt: ";
constexpr char kShroudFailed[] = "pkcs12: error encrypting PKCS#8 shrouded key bag: ";
constexpr char kNameEmpty[] = "pkcs12: the friendly name is empty";
constexpr char kNameNotUtf8[] = "pkcs12: the friendly name is not valid UTF-8";
constexpr char kNameNotUcs2[] =
    "pkcs12: the friendly name contains characters that cannot be encoded in UCS-2";
constexpr char kCspEmpty[] = "pkcs12: the CSP name is empty";
constexpr char kCspNotUtf8[] = "pkcs12: the CSP name is not valid UTF-8";
constexpr char kCspNotUcs2[] =
    "pkcs12: the CSP name contains characters that cannot be encoded in UCS-2";

constexpr size_t kSaltBytes = 8;
constexpr uint32_t kPbeIterations = 2048;
constexpr uint32_t kMacIterations = 1;
// HMAC-SHA-1's key: one SHA-1 output.
constexpr size_t kMacKeyBytes = crypto::kSha1Bytes;
constexpr size_t kBlockBytes = 8;  // DES and RC2

// Object identifier contents (X.690 8.19).
// data 1.2.840.113549.1.7.1, encryptedData 1.2.840.113549.1.7.6
constexpr std::array<uint8_t, 9> kOidData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
constexpr std::array<uint8_t, 9> kOidEncryptedData = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                      0x0D, 0x01, 0x07, 0x06};
// certBag 1.2.840.113549.1.12.10.1.3, pkcs8ShroudedKeyBag ...12.10.1.2
constexpr std::array<uint8_t, 11> kOidCertBag = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                                 0x01, 0x0C, 0x0A, 0x01, 0x03};
constexpr std::array<uint8_t, 11> kOidShroudedKeyBag = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                                        0x01, 0x0C, 0x0A, 0x01, 0x02};
// x509Certificate 1.2.840.113549.1.9.22.1, localKeyId 1.2.840.113549.1.9.21
constexpr std::array<uint8_t, 10> kOidX509Certificate = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                         0x0D, 0x01, 0x09, 0x16, 0x01};
constexpr std::array<uint8_t, 9> kOidLocalKeyId = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                   0x0D, 0x01, 0x09, 0x15};
// pbeWithSHAAnd3-KeyTripleDES-CBC 1.2.840.113549.1.12.1.3,
// pbeWithSHAAnd40BitRC2-CBC 1.2.840.113549.1.12.1.6
constexpr std::array<uint8_t, 10> kOidPbeSha3Des = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                    0x0D, 0x01, 0x0C, 0x01, 0x03};
constexpr std::array<uint8_t, 10> kOidPbeShaRc2_40 = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                      0x0D, 0x01, 0x0C, 0x01, 0x06};
// friendlyName 1.2.840.113549.1.9.20, Microsoft's CSP name
// 1.3.6.1.4.1.311.17.1
constexpr std::array<uint8_t, 9> kOidFriendlyName = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                     0x0D, 0x01, 0x09, 0x14};
constexpr std::array<uint8_t, 9> kOidCspName = {0x2B, 0x06, 0x01, 0x04, 0x01,
                                                0x82, 0x37, 0x11, 0x01};
// SHA-1 1.3.14.3.2.26
constexpr std::array<uint8_t, 5> kOidSha1 = {0x2B, 0x0E, 0x03, 0x02, 0x1A};

// The UTF-8 text as the contents of a BMPString (X.680 41.16): each
// character as two bytes, high byte first. Text that is not well-formed
// UTF-8 is refused with notUtf8, a character above U+FFFF with notUcs2.
SecureBytes ucs2(std::string_view utf8, const char* notUtf8, const char* notUcs2) {
  SecureBytes out;
  out.reserve(2 * utf8.size() + 2);
  for (size_t pos = 0; pos < utf8.size();) {
    const std::optional<char32_t> cp = decodeUtf8(utf8, pos);
    if (!cp) {
      throw ConversionError(notUtf8);
    }
    if (*cp > 0xFFFF) {
      throw ConversionError(notUcs2);
    }
    out.push_back(static_cast<uint8_t>(*cp >> 8));
    out.push_back(static_cast<uint8_t>(*cp & 0xFF));
  }
  return out;
}

// RFC 7292 B.1: the password as a BMPString followed by two zero bytes.
// Text that is not well-formed UTF-8 has no characters to encode and is
// refused like a character outside the BMP.
SecureBytes bmpPassword(std::string_view utf8) {
  SecureBytes out = ucs2(utf8, kNotUcs2, kNotUcs2);
  out.push_back(0);
  out.push_back(0);
  return out;
}

// The BMPString contents of an optional attribute's text; empty text is
// refused too, since an attribute without a value names nothing.
struct TextAttributeTexts {
  const char* empty;
  const char* notUtf8;
  const char* notUcs2;
};
std::optional<SecureBytes> attributeText(const std::optional<std::string>& text,
                                         const TextAttributeTexts& texts) {
  if (!text) {
    return std::nullopt;
  }
  if (text->empty()) {
    throw ConversionError(texts.empty);
  }
  return ucs2(*text, texts.notUtf8, texts.notUcs2);
}

// Attribute ::= SEQUENCE { attrId localKeyId, attrValues SET OF OCTET STRING }
SecureBytes localKeyIdAttribute(const x509::Certificate& leaf) {
  return der::sequence(
      {der::oid(kOidLocalKeyId), der::set({der::octetString(crypto::sha1(leaf.der))})});
}

// Attribute ::= SEQUENCE { attrId, attrValues SET OF BMPString }
SecureBytes textAttribute(ByteView attrId, ByteView bmpContents) {
  return der::sequence(
      {der::oid(attrId), der::set({der::element(der::kBmpString, bmpContents)})});
}

// X.690 11.6: a SET OF holds its elements in the ascending order of their
// encodings, a shorter one compared as if padded with zero bytes.
SecureBytes setOf(std::vector<SecureBytes> elements) {
  const auto less = [](const SecureBytes& a, const SecureBytes& b) {
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
      const uint8_t x = i < a.size() ? a[i] : 0;
      const uint8_t y = i < b.size() ? b[i] : 0;
      if (x != y) {
        return x < y;
      }
    }
    return false;
  };
  std::sort(elements.begin(), elements.end(), less);
  return der::set(elements);
}

// SafeBag ::= SEQUENCE { bagId, bagValue [0] EXPLICIT, bagAttributes SET }
SecureBytes safeBag(ByteView bagId, ByteView bagValue, ByteView attributes) {
  return der::sequence({der::oid(bagId), der::explicitTag(0, bagValue), attributes});
}

// A SafeBag of type certBag, written in place: the certificates are the
// bulk of the file. CertBag ::= SEQUENCE { certId x509Certificate,
// certValue [0] EXPLICIT OCTET STRING holding the DER }
void writeCertBag(der::Writer& w, const x509::Certificate& cert, ByteView attributes) {
  w.element(der::kSequence, [&](der::Writer& w) {
    w.element(der::kOid, kOidCertBag);
    w.element(der::contextConstructed(0), [&](der::Writer& w) {
      w.element(der::kSequence, [&](der::Writer& w) {
        w.element(der::kOid, kOidX509Certificate);
        w.element(der::contextConstructed(0),
                  [&](der::Writer& w) { w.element(der::kOctetString, cert.der); });
      });
    });
    w.append(attributes);
  });
}

// pkcs-12PbeParams ::= SEQUENCE { salt OCTET STRING, iterations INTEGER }
SecureBytes pbeAlgorithm(ByteView oid, ByteView salt) {
  return der::sequence({der::oid(oid), der::sequence({der::octetString(salt),
                                                      der::integer(int64_t{kPbeIterations})})});
}

// RFC 5652 6.3: 1 to 8 bytes, each equal to their count.
size_t paddingCount(size_t plaintextSize) { return kBlockBytes - plaintextSize % kBlockBytes; }

// RFC 7292 B.2 and C: key (ID 1) and IV (ID 2) from the password and salt,
// derived side by side.
crypto::Pkcs12KeyAndIv pbeKey(crypto::Cipher cipher, ByteView password, ByteView salt) {
  return crypto::pkcs12DeriveKeyAndIv(password, salt, kPbeIterations, crypto::cipherKeySize(cipher),
                                      kBlockBytes);
}

// The padded plaintext encrypted, for the small key bag.
SecureBytes pbeEncrypt(crypto::Cipher cipher, ByteView password, ByteView salt,
                       ByteView plaintext) {
  const crypto::Pkcs12KeyAndIv derived = pbeKey(cipher, password, salt);
  const size_t count = paddingCount(plaintext.size());
  SecureBytes data(plaintext.begin(), plaintext.end());
  data.insert(data.end(), count, static_cast<uint8_t>(count));
  crypto::cbcEncryptInPlace(cipher, derived.key, derived.iv, data);
  return data;
}

// What plaintext writes, padded and then encrypted where it stands.
void writeEncrypted(der::Writer& w, crypto::Cipher cipher, const crypto::Pkcs12KeyAndIv& derived,
                    const std::function<void(der::Writer&)>& plaintext) {
  const size_t start = w.size();
  plaintext(w);
  const size_t count = paddingCount(w.size() - start);
  w.appendRepeated(count, static_cast<uint8_t>(count));
  if (!w.counting()) {
    crypto::cbcEncryptInPlace(cipher, derived.key, derived.iv, w.writtenBetween(start, w.size()));
  }
}

std::array<uint8_t, kSaltBytes> drawSalt(const RandomSource& random) {
  std::array<uint8_t, kSaltBytes> salt{};
  random(salt);
  return salt;
}

SecureBytes encodeKey(const keys::PrivateKey& key) {
  try {
    return keys::encodePrivateKeyInfo(key);
  } catch (const ConversionError& e) {
    throw ConversionError(kPkcs8Failed + std::string(e.what()));
  }
}

// SafeBag of type pkcs8ShroudedKeyBag: EncryptedPrivateKeyInfo ::= SEQUENCE
// { encryptionAlgorithm, encryptedData OCTET STRING } (RFC 5208 6).
SecureBytes shroudedKeyBag(ByteView password, ByteView salt, ByteView privateKeyInfo,
                           ByteView attributes) {
  SecureBytes ciphertext;
  try {
    ciphertext = pbeEncrypt(crypto::Cipher::DesEde3Cbc, password, salt, privateKeyInfo);
  } catch (const ConversionError& e) {
    throw ConversionError(kShroudFailed + std::string(e.what()));
  }
  const SecureBytes value =
      der::sequence({pbeAlgorithm(kOidPbeSha3Des, salt), der::octetString(ciphertext)});
  return safeBag(kOidShroudedKeyBag, value, attributes);
}

// ContentInfo of type encryptedData: EncryptedData ::= SEQUENCE { version 0,
// EncryptedContentInfo ::= SEQUENCE { contentType data,
// contentEncryptionAlgorithm, encryptedContent [0] IMPLICIT } } (RFC 5652 8).
void writeEncryptedContentInfo(der::Writer& w, ByteView salt, const crypto::Pkcs12KeyAndIv& derived,
                               const std::function<void(der::Writer&)>& safeContents) {
  w.element(der::kSequence, [&](der::Writer& w) {
    w.element(der::kOid, kOidEncryptedData);
    w.element(der::contextConstructed(0), [&](der::Writer& w) {
      w.element(der::kSequence, [&](der::Writer& w) {
        w.append(der::integer(int64_t{0}));
        w.element(der::kSequence, [&](der::Writer& w) {
          w.element(der::kOid, kOidData);
          w.append(pbeAlgorithm(kOidPbeShaRc2_40, salt));
          w.element(der::contextPrimitive(0), [&](der::Writer& w) {
            writeEncrypted(w, crypto::Cipher::Rc2_40Cbc, derived, safeContents);
          });
        });
      });
    });
  });
}

// ContentInfo of type data: content [0] EXPLICIT OCTET STRING.
void writeDataContentInfo(der::Writer& w, const std::function<void(der::Writer&)>& content) {
  w.element(der::kSequence, [&](der::Writer& w) {
    w.element(der::kOid, kOidData);
    w.element(der::contextConstructed(0),
              [&](der::Writer& w) { w.element(der::kOctetString, content); });
  });
}

// MacData ::= SEQUENCE { mac DigestInfo, macSalt OCTET STRING, iterations
// INTEGER DEFAULT 1 }. The count is 1, the DEFAULT, so X.690 11.5 leaves it
// out; the digest algorithm is the bare SHA-1 OID, with no NULL parameters.
SecureBytes macData(ByteView mac, ByteView salt) {
  return der::sequence({der::sequence({der::sequence({der::oid(kOidSha1)}), der::octetString(mac)}),
                        der::octetString(salt)});
}

SecureBytes authSafeMac(ByteView password, ByteView salt, ByteView authSafe) {
  const SecureBytes key =
      crypto::pkcs12DeriveKey(crypto::kPkcs12MacId, password, salt, kMacIterations, kMacKeyBytes);
  return crypto::hmac(crypto::Digest::Sha1, key, authSafe);
}

}  // namespace

Bytes encodeP12(const RandomSource& random, const keys::PrivateKey& key,
                const x509::Certificate& leaf, const std::vector<x509::Certificate>& caCerts,
                std::string_view password, const BagAttributes& attributes) {
  // The password and the attributes' texts as BMPStrings, before anything
  // is drawn.
  const SecureBytes bmp = bmpPassword(password);
  const std::optional<SecureBytes> name =
      attributeText(attributes.friendlyName, {kNameEmpty, kNameNotUtf8, kNameNotUcs2});
  const std::optional<SecureBytes> csp =
      attributeText(attributes.cspName, {kCspEmpty, kCspNotUtf8, kCspNotUcs2});

  // The leaf's bag and the key bag share the localKeyId and the friendly
  // name; the key bag alone takes the CSP name.
  std::vector<SecureBytes> leafAttributes = {localKeyIdAttribute(leaf)};
  if (name) {
    leafAttributes.push_back(textAttribute(kOidFriendlyName, *name));
  }
  std::vector<SecureBytes> keyAttributes = leafAttributes;
  if (csp) {
    keyAttributes.push_back(textAttribute(kOidCspName, *csp));
  }
  const SecureBytes leafAttributeSet = setOf(std::move(leafAttributes));
  const SecureBytes keyAttributeSet = setOf(std::move(keyAttributes));
  const SecureBytes noAttributes = der::set({});

  // Certificate bags: the leaf, then each CA certificate with an empty
  // attribute set, in order, duplicates kept. They are written in place
  // below, straight into the output.
  const auto certSafeContents = [&](der::Writer& w) {
    w.element(der::kSequence, [&](der::Writer& w) {
      writeCertBag(w, leaf, leafAttributeSet);
      for (const x509::Certificate& ca : caCerts) {
        writeCertBag(w, ca, noAttributes);
      }
    });
  };

  // The PKCS#8 PrivateKeyInfo.
  const SecureBytes privateKeyInfo = encodeKey(key);

  // The key bag, shrouded with 3DES under the first salt.
  // Only this draw's failure is prefixed "pkcs12:", as the fixed failure texts have it.
  std::array<uint8_t, kSaltBytes> keySalt{};
  try {
    keySalt = drawSalt(random);
  } catch (const ConversionError& e) {
    throw ConversionError(kSaltFailed + std::string(e.what()));
  }
  const SecureBytes keyBag = shroudedKeyBag(bmp, keySalt, privateKeyInfo, keyAttributeSet);

  // The certificate SafeContents, RC2-40 encrypted under the second salt.
  const auto certSalt = drawSalt(random);
  const crypto::Pkcs12KeyAndIv certKey = pbeKey(crypto::Cipher::Rc2_40Cbc, bmp, certSalt);

  // The key SafeContents, a data ContentInfo.
  const SecureBytes keySafeContents = der::sequence({keyBag});

  // Everything from here on is written once, into the output.
  return der::Writer::write([&](der::Writer& w) {
    // PFX ::= SEQUENCE { version 3, authSafe ContentInfo, macData }
    w.element(der::kSequence, [&](der::Writer& w) {
      w.append(der::integer(int64_t{3}));
      // AuthenticatedSafe: the certificate safe first, then the key safe.
      size_t authSafeStart = 0;
      size_t authSafeEnd = 0;
      writeDataContentInfo(w, [&](der::Writer& w) {
        authSafeStart = w.size();
        w.element(der::kSequence, [&](der::Writer& w) {
          writeEncryptedContentInfo(w, certSalt, certKey, certSafeContents);
          writeDataContentInfo(w, [&](der::Writer& w) { w.append(keySafeContents); });
        });
        authSafeEnd = w.size();
      });
      // The MAC over the AuthenticatedSafe's DER, under the third salt.
      // While counting, a MacData of the same size stands in for it.
      if (w.counting()) {
        w.append(macData(SecureBytes(crypto::kSha1Bytes), std::array<uint8_t, kSaltBytes>{}));
        return;
      }
      const auto macSalt = drawSalt(random);
      const ByteView authSafe = w.writtenBetween(authSafeStart, authSafeEnd);
      w.append(macData(authSafeMac(bmp, macSalt, authSafe), macSalt));
    });
  });
}

}  // namespace convert::pkcs12

// The PKCS#12 writer: the password as a BMPString, the certificate and key
// bags, the two encrypted safes and the MAC, in the fixed profile's order.
#include "pkcs12/pkcs12.h"

#include <array>
#include <optional>
#include <string>

#include "conversion_error.h"
#include "crypto/cipher.h"
#include "crypto/digest.h"
#include "crypto/hmac.h"
#include "crypto/kdf.h"
#include "der/content_types.h"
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
// encryptedData 1.2.840.113549.1.7.6 (data is der::kIdData)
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

using Builder = der::BasicBuilder<Bytes>;

// The attributes of a bag (RFC 7292 4.2), a SET OF Attribute ::= SEQUENCE
// { attrId, attrValues SET }, each with one value: the localKeyId (an
// OCTET STRING) and the optional texts (BMPStrings).
struct Attributes {
  ByteView localKeyId;
  const SecureBytes* friendlyName;  // nullptr: none
  const SecureBytes* cspName;       // the key bag's alone
};

void writeAttributes(Builder& b, const Attributes& a) {
  const auto attribute = [&](ByteView attrId, uint8_t valueTag, ByteView value) {
    b.sequence([&] {
      b.oid(attrId);
      b.set([&] { b.element(valueTag, value); });
    });
  };
  b.setOf([&] {
    attribute(kOidLocalKeyId, der::kOctetString, a.localKeyId);
    if (a.friendlyName) {
      attribute(kOidFriendlyName, der::kBmpString, *a.friendlyName);
    }
    if (a.cspName) {
      attribute(kOidCspName, der::kBmpString, *a.cspName);
    }
  });
}

// SafeBag ::= SEQUENCE { bagId certBag, bagValue [0] EXPLICIT CertBag,
// bagAttributes }, CertBag ::= SEQUENCE { certId x509Certificate,
// certValue [0] EXPLICIT OCTET STRING holding the DER }. Without
// attributes, the SET is present and empty.
void writeCertBag(Builder& b, const x509::Certificate& cert, const Attributes* attributes) {
  b.sequence([&] {
    b.oid(kOidCertBag);
    b.explicitTag(0, [&] {
      b.sequence([&] {
        b.oid(kOidX509Certificate);
        b.explicitTag(0, [&] { b.octetString(cert.der); });
      });
    });
    if (attributes) {
      writeAttributes(b, *attributes);
    } else {
      b.set([] {});
    }
  });
}

// AlgorithmIdentifier with pkcs-12PbeParams ::= SEQUENCE { salt OCTET
// STRING, iterations INTEGER }.
void writePbeAlgorithm(Builder& b, ByteView oid, ByteView salt) {
  b.sequence([&] {
    b.oid(oid);
    b.sequence([&] {
      b.octetString(salt);
      b.integer(int64_t{kPbeIterations});
    });
  });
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

SecureBytes shroudKey(ByteView password, ByteView salt, ByteView privateKeyInfo) {
  try {
    return pbeEncrypt(crypto::Cipher::DesEde3Cbc, password, salt, privateKeyInfo);
  } catch (const ConversionError& e) {
    throw ConversionError(kShroudFailed + std::string(e.what()));
  }
}

// SafeBag of type pkcs8ShroudedKeyBag: EncryptedPrivateKeyInfo ::= SEQUENCE
// { encryptionAlgorithm, encryptedData OCTET STRING } (RFC 5208 6).
void writeShroudedKeyBag(Builder& b, ByteView salt, ByteView ciphertext,
                         const Attributes& attributes) {
  b.sequence([&] {
    b.oid(kOidShroudedKeyBag);
    b.explicitTag(0, [&] {
      b.sequence([&] {
        writePbeAlgorithm(b, kOidPbeSha3Des, salt);
        b.octetString(ciphertext);
      });
    });
    writeAttributes(b, attributes);
  });
}

// ContentInfo of type encryptedData: EncryptedData ::= SEQUENCE { version 0,
// EncryptedContentInfo ::= SEQUENCE { contentType data,
// contentEncryptionAlgorithm, encryptedContent [0] IMPLICIT } } (RFC 5652 8).
// What plaintext() writes is padded and encrypted where it stands.
template <std::invocable Plaintext>
void writeEncryptedContentInfo(Builder& b, ByteView salt, const crypto::Pkcs12KeyAndIv& derived,
                               const Plaintext& plaintext) {
  b.sequence([&] {
    b.oid(kOidEncryptedData);
    b.explicitTag(0, [&] {
      b.sequence([&] {
        b.integer(int64_t{0});
        b.sequence([&] {
          b.oid(der::kIdData);
          writePbeAlgorithm(b, kOidPbeShaRc2_40, salt);
          b.element(der::contextPrimitive(0), [&] {
            plaintext();
            const size_t count = paddingCount(b.openContents().size());
            b.appendRepeated(count, static_cast<uint8_t>(count));
            crypto::cbcEncryptInPlace(crypto::Cipher::Rc2_40Cbc, derived.key, derived.iv,
                                      b.openContents());
          });
        });
      });
    });
  });
}

// ContentInfo of type data: content [0] EXPLICIT OCTET STRING holding what
// content() writes.
template <std::invocable Content>
void writeDataContentInfo(Builder& b, const Content& content) {
  b.sequence([&] {
    b.oid(der::kIdData);
    b.explicitTag(0, [&] { b.element(der::kOctetString, content); });
  });
}

// MacData ::= SEQUENCE { mac DigestInfo, macSalt OCTET STRING, iterations
// INTEGER DEFAULT 1 }. The count is 1, the DEFAULT, so X.690 11.5 leaves it
// out; the digest algorithm is the bare SHA-1 OID, with no NULL parameters.
void writeMacData(Builder& b, ByteView mac, ByteView salt) {
  b.sequence([&] {
    b.sequence([&] {
      b.sequence([&] { b.oid(kOidSha1); });
      b.octetString(mac);
    });
    b.octetString(salt);
  });
}

SecureBytes authSafeMac(ByteView password, ByteView salt, ByteView authSafe) {
  const SecureBytes key =
      crypto::pkcs12DeriveKey(crypto::kPkcs12MacId, password, salt, kMacIterations, kMacKeyBytes);
  return crypto::hmac(crypto::Digest::Sha1, key, authSafe);
}

// Room for the whole file, so that its buffer is not moved while it grows:
// the certificates and the key bag, and a generous allowance for every
// header, identifier, parameter and attribute around them.
size_t capacityFor(const x509::Certificate& leaf, const std::vector<x509::Certificate>& caCerts,
                   ByteView keyCiphertext, size_t textAttributesSize) {
  constexpr size_t kPerCertificate = 64;
  constexpr size_t kFixed = 512;
  size_t total = kFixed + keyCiphertext.size() + 2 * (textAttributesSize + 64) + kBlockBytes;
  total += leaf.der.size() + kPerCertificate;
  for (const x509::Certificate& ca : caCerts) {
    total += ca.der.size() + kPerCertificate;
  }
  return total;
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

  // The leaf's bag and the key bag share the localKeyId, the SHA-1 of the
  // leaf's DER, and the friendly name; the key bag alone takes the CSP name.
  const auto keyId = crypto::sha1(leaf.der);
  const SecureBytes* namePtr = name ? &*name : nullptr;
  const Attributes leafAttributes{keyId, namePtr, nullptr};
  const Attributes keyAttributes{keyId, namePtr, csp ? &*csp : nullptr};

  // The PKCS#8 PrivateKeyInfo, shrouded with 3DES under the first salt.
  // Only this draw's failure is prefixed "pkcs12:", as the fixed failure
  // texts have it.
  const SecureBytes privateKeyInfo = encodeKey(key);
  std::array<uint8_t, kSaltBytes> keySalt{};
  try {
    keySalt = drawSalt(random);
  } catch (const ConversionError& e) {
    throw ConversionError(kSaltFailed + std::string(e.what()));
  }
  const SecureBytes keyCiphertext = shroudKey(bmp, keySalt, privateKeyInfo);

  // The certificate safe's key under the second salt.
  const auto certSalt = drawSalt(random);
  const crypto::Pkcs12KeyAndIv certKey = pbeKey(crypto::Cipher::Rc2_40Cbc, bmp, certSalt);

  Builder b(capacityFor(leaf, caCerts, keyCiphertext,
                        (name ? name->size() : 0) + (csp ? csp->size() : 0)));
  std::array<uint8_t, kSaltBytes> macSalt{};
  SecureBytes mac;
  // PFX ::= SEQUENCE { version 3, authSafe ContentInfo, macData }
  b.sequence([&] {
    b.integer(int64_t{3});
    writeDataContentInfo(b, [&] {
      // AuthenticatedSafe: the certificate safe, RC2-40 encrypted, then the
      // key safe.
      b.sequence([&] {
        writeEncryptedContentInfo(b, certSalt, certKey, [&] {
          // The certificate SafeContents: the leaf, then each CA
          // certificate with an empty attribute set, in order, duplicates
          // kept.
          b.sequence([&] {
            writeCertBag(b, leaf, &leafAttributes);
            for (const x509::Certificate& ca : caCerts) {
              writeCertBag(b, ca, nullptr);
            }
          });
        });
        writeDataContentInfo(b, [&] {
          b.sequence([&] { writeShroudedKeyBag(b, keySalt, keyCiphertext, keyAttributes); });
        });
      });
      // The MAC over the AuthenticatedSafe's DER, the OCTET STRING's whole
      // contents, under the third salt.
      macSalt = drawSalt(random);
      mac = authSafeMac(bmp, macSalt, b.openContents());
    });
    writeMacData(b, mac, macSalt);
  });
  return std::move(b).finish();
}

}  // namespace convert::pkcs12

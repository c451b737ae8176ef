#include "x509/certificate.h"

#include <string_view>

#include "conversion_error.h"
#include "der/reader.h"
#include "x509/parts.h"

namespace convert::x509 {
namespace {

constexpr char kInvalidVersion[] = "x509: invalid certificate version";
constexpr char kMalformedTime[] = "x509: malformed validity time";
constexpr char kMalformedUniqueId[] = "x509: malformed unique identifier";

bool allDigits(std::string_view s) {
  return s.find_first_not_of("0123456789") == std::string_view::npos;
}

int twoDigits(std::string_view s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// RFC 5280 4.1.2.5.1-2: UTCTime YYMMDDHHMMSSZ, GeneralizedTime
// YYYYMMDDHHMMSSZ, both in UTC with seconds and without fractions.
void readTime(der::Reader& reader) {
  const der::Element e = reader.readElement();
  const std::string_view text(reinterpret_cast<const char*>(e.contents.data()), e.contents.size());
  size_t yearDigits = 0;
  if (e.tag == der::kUtcTime) {
    yearDigits = 2;
  } else if (e.tag == der::kGeneralizedTime) {
    yearDigits = 4;
  } else {
    throw ConversionError(kMalformedTime);
  }
  if (text.size() != yearDigits + 11 || text.back() != 'Z' ||
      !allDigits(text.substr(0, text.size() - 1))) {
    throw ConversionError(kMalformedTime);
  }
  int year = twoDigits(text, 0);
  if (yearDigits == 4) {
    year = year * 100 + twoDigits(text, 2);
  } else {
    year += year < 50 ? 2000 : 1900;
  }
  const std::string_view rest = text.substr(yearDigits);
  const int month = twoDigits(rest, 0);
  const int day = twoDigits(rest, 2);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
      twoDigits(rest, 4) > 23 || twoDigits(rest, 6) > 59 || twoDigits(rest, 8) > 59) {
    throw ConversionError(kMalformedTime);
  }
}

// UniqueIdentifier ::= BIT STRING, here under an IMPLICIT tag. A value that
// breaks DER's rule for a BIT STRING is reported as this field's fault.
void readUniqueIdentifier(der::Reader& reader, uint8_t tag) {
  if (der::bitStringFault(reader.read(tag))) {
    throw ConversionError(kMalformedUniqueId);
  }
}

// TBSCertificate (RFC 5280 4.1); returns the subject public key.
PublicKey readTbsCertificate(der::Reader tbs, KeyUse keyUse) {
  // version [0] EXPLICIT Version DEFAULT v1
  if (tbs.peekTag(der::contextConstructed(0))) {
    der::Reader version = tbs.readConstructed(der::contextConstructed(0));
    const int64_t v = version.readInt64();
    version.expectEnd();
    if (v < 0 || v > 2) {
      throw ConversionError(kInvalidVersion);
    }
  }
  // serialNumber CertificateSerialNumber
  tbs.readInteger();
  // signature AlgorithmIdentifier
  der::readAlgorithmIdentifier(tbs);
  // issuer Name
  x509::readName(tbs);
  // validity Validity ::= SEQUENCE { notBefore Time, notAfter Time }
  der::Reader validity = tbs.readSequence();
  readTime(validity);
  readTime(validity);
  // subject Name
  x509::readName(tbs);
  // subjectPublicKeyInfo SubjectPublicKeyInfo
  PublicKey publicKey = x509::readSubjectPublicKeyInfo(tbs, keyUse);
  // issuerUniqueID [1] IMPLICIT UniqueIdentifier OPTIONAL
  if (tbs.peekTag(der::contextPrimitive(1))) {
    readUniqueIdentifier(tbs, der::contextPrimitive(1));
  }
  // subjectUniqueID [2] IMPLICIT UniqueIdentifier OPTIONAL
  if (tbs.peekTag(der::contextPrimitive(2))) {
    readUniqueIdentifier(tbs, der::contextPrimitive(2));
  }
  // extensions [3] EXPLICIT Extensions OPTIONAL
  if (tbs.peekTag(der::contextConstructed(3))) {
    x509::readExtensions(tbs.readConstructed(der::contextConstructed(3)));
  }
  return publicKey;
}

Certificate parse(ByteView der, KeyUse keyUse) {
  der::Reader reader(der);
  // Certificate ::= SEQUENCE { tbsCertificate TBSCertificate,
  //   signatureAlgorithm AlgorithmIdentifier, signatureValue BIT STRING }
  const der::Element certificate = reader.readElement(der::kSequence);
  der::Reader fields(certificate.contents);
  PublicKey publicKey = readTbsCertificate(fields.readSequence(), keyUse);
  der::readAlgorithmIdentifier(fields);
  fields.readBitString();
  reader.expectEnd();
  return Certificate{Bytes(certificate.raw.begin(), certificate.raw.end()), std::move(publicKey)};
}

}  // namespace

Certificate parseCertificate(ByteView der) { return parse(der, KeyUse::kRead); }

Certificate parseCaCertificate(ByteView der) { return parse(der, KeyUse::kCarried); }

}  // namespace convert::x509

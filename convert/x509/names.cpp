// Distinguished names and general names of a certificate.
#include <algorithm>
#include <optional>

#include "conversion_error.h"
#include "x509/parts.h"

namespace convert::x509 {
namespace {

constexpr char kEmptyRdn[] = "x509: invalid RDNSequence: empty relative distinguished name";
constexpr char kEmptyGeneralNames[] = "x509: empty GeneralNames";
constexpr char kBadIa5[] = "x509: general name is not an IA5String";
constexpr char kBadIpLength[] = "x509: general name holds an IP address of invalid length";
constexpr char kBadGeneralName[] = "x509: unknown general name form";

bool isAscii(ByteView bytes) {
  return std::ranges::all_of(bytes, [](uint8_t b) { return b < 0x80; });
}

}  // namespace

void readName(der::Reader& reader) {
  // RDNSequence ::= SEQUENCE OF RelativeDistinguishedName
  der::Reader rdns = reader.readSequence();
  while (!rdns.empty()) {
    // RelativeDistinguishedName ::= SET SIZE (1..MAX) OF AttributeTypeAndValue
    der::Reader set = rdns.readConstructed(der::kSet);
    if (set.empty()) {
      throw ConversionError(kEmptyRdn);
    }
    while (!set.empty()) {
      // AttributeTypeAndValue ::= SEQUENCE { type OBJECT IDENTIFIER,
      //   value ANY DEFINED BY type }
      der::Reader attribute = set.readSequence();
      attribute.readOid();
      attribute.readElement();
    }
  }
}

void readGeneralName(der::Reader& reader, IpForm ipForm) {
  const der::Element name = reader.readElement();
  switch (name.tag) {
    case der::contextConstructed(0): {
      // otherName [0] ::= SEQUENCE { type-id OBJECT IDENTIFIER,
      //   value [0] EXPLICIT ANY DEFINED BY type-id }
      der::Reader other(name.contents);
      other.readOid();
      other.readElement(der::contextConstructed(0));
      return;
    }
    case der::contextPrimitive(1):  // rfc822Name IA5String
    case der::contextPrimitive(2):  // dNSName IA5String
    case der::contextPrimitive(6):  // uniformResourceIdentifier IA5String
      if (!isAscii(name.contents)) {
        throw ConversionError(kBadIa5);
      }
      return;
    case der::contextConstructed(3):  // x400Address ORAddress
    case der::contextConstructed(5):  // ediPartyName EDIPartyName
      return;
    case der::contextConstructed(4): {
      // directoryName [4] Name: EXPLICIT, since Name is a CHOICE.
      der::Reader directory(name.contents);
      readName(directory);
      directory.expectEnd();
      return;
    }
    case der::contextPrimitive(7): {
      // iPAddress OCTET STRING: IPv4 or IPv6, doubled by a mask in name
      // constraints (RFC 5280 4.2.1.10).
      const size_t factor = ipForm == IpForm::AddressAndMask ? 2 : 1;
      if (name.contents.size() != 4 * factor && name.contents.size() != 16 * factor) {
        throw ConversionError(kBadIpLength);
      }
      return;
    }
    case der::contextPrimitive(8):
      // registeredID OBJECT IDENTIFIER, here under an IMPLICIT tag.
      if (const std::optional<der::Fault> fault = der::oidFault(name.contents)) {
        der::throwFault(*fault);
      }
      return;
    default:
      throw ConversionError(kBadGeneralName);
  }
}

void readGeneralNames(der::Reader names) {
  if (names.empty()) {
    throw ConversionError(kEmptyGeneralNames);
  }
  while (!names.empty()) {
    readGeneralName(names);
  }
}

}  // namespace convert::x509

// Certificate extensions (RFC 5280 4.2): the structure of each one this
// parser knows is checked; others are kept as opaque octets.
#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "conversion_error.h"
#include "x509/parts.h"

namespace convert::x509 {
namespace {

constexpr char kDuplicate[] = "x509: certificate contains duplicate extensions";

// BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE,
//   pathLenConstraint INTEGER (0..MAX) OPTIONAL }
void readBasicConstraints(der::Reader& value) {
  der::Reader constraints = value.readSequence();
  // An encoded FALSE breaks DER's DEFAULT rule but real CAs issue it.
  if (constraints.peekTag(der::kBoolean)) {
    constraints.readBoolean();
  }
  if (constraints.peekTag(der::kInteger) && constraints.readInt64() < 0) {
    der::throwStructureError("negative pathLenConstraint");
  }
}

// KeyUsage ::= BIT STRING
void readKeyUsage(der::Reader& value) { value.readBitString(); }

// SubjectKeyIdentifier ::= KeyIdentifier ::= OCTET STRING
void readKeyIdentifier(der::Reader& value) { value.readOctetString(); }

// SubjectAltName, IssuerAltName ::= GeneralNames
void readAltName(der::Reader& value) { readGeneralNames(value.readSequence()); }

// AuthorityKeyIdentifier ::= SEQUENCE {
//   keyIdentifier [0] KeyIdentifier OPTIONAL,
//   authorityCertIssuer [1] GeneralNames OPTIONAL,
//   authorityCertSerialNumber [2] CertificateSerialNumber OPTIONAL }
void readAuthorityKeyIdentifier(der::Reader& value) {
  der::Reader aki = value.readSequence();
  aki.readOptional(der::contextPrimitive(0));
  if (aki.peekTag(der::contextConstructed(1))) {
    readGeneralNames(aki.readConstructed(der::contextConstructed(1)));
  }
  if (aki.peekTag(der::contextPrimitive(2))) {
    aki.readInteger(der::contextPrimitive(2));
  }
}

// ExtKeyUsageSyntax ::= SEQUENCE SIZE (1..MAX) OF KeyPurposeId
void readExtendedKeyUsage(der::Reader& value) {
  der::Reader purposes = value.readSequence();
  do {
    purposes.readOid();
  } while (!purposes.empty());
}

// certificatePolicies ::= SEQUENCE SIZE (1..MAX) OF PolicyInformation
// PolicyInformation ::= SEQUENCE { policyIdentifier CertPolicyId,
//   policyQualifiers SEQUENCE SIZE (1..MAX) OF PolicyQualifierInfo OPTIONAL }
void readCertificatePolicies(der::Reader& value) {
  der::Reader policies = value.readSequence();
  do {
    der::Reader policy = policies.readSequence();
    policy.readOid();
    if (policy.peekTag(der::kSequence)) {
      der::Reader qualifiers = policy.readSequence();
      do {
        // PolicyQualifierInfo ::= SEQUENCE { policyQualifierId, qualifier ANY }
        der::Reader qualifier = qualifiers.readSequence();
        qualifier.readOid();
        qualifier.readElement();
      } while (!qualifiers.empty());
    }
  } while (!policies.empty());
}

// CRLDistributionPoints ::= SEQUENCE SIZE (1..MAX) OF DistributionPoint
// DistributionPoint ::= SEQUENCE { distributionPoint [0] DistributionPointName
//   OPTIONAL, reasons [1] ReasonFlags OPTIONAL, cRLIssuer [2] GeneralNames
//   OPTIONAL }
// DistributionPointName ::= CHOICE { fullName [0] GeneralNames,
//   nameRelativeToCRLIssuer [1] RelativeDistinguishedName }
void readCrlDistributionPoints(der::Reader& value) {
  der::Reader points = value.readSequence();
  do {
    der::Reader point = points.readSequence();
    if (point.peekTag(der::contextConstructed(0))) {
      der::Reader name = point.readConstructed(der::contextConstructed(0));
      if (name.peekTag(der::contextConstructed(0))) {
        readGeneralNames(name.readConstructed(der::contextConstructed(0)));
      } else {
        name.readElement(der::contextConstructed(1));
      }
    }
    // ReasonFlags ::= BIT STRING
    if (point.peekTag(der::contextPrimitive(1))) {
      point.readBitString(der::contextPrimitive(1));
    }
    if (point.peekTag(der::contextConstructed(2))) {
      readGeneralNames(point.readConstructed(der::contextConstructed(2)));
    }
  } while (!points.empty());
}

// AuthorityInfoAccessSyntax ::= SEQUENCE SIZE (1..MAX) OF AccessDescription
// AccessDescription ::= SEQUENCE { accessMethod OBJECT IDENTIFIER,
//   accessLocation GeneralName }
void readAuthorityInfoAccess(der::Reader& value) {
  der::Reader descriptions = value.readSequence();
  do {
    der::Reader description = descriptions.readSequence();
    description.readOid();
    readGeneralName(description);
  } while (!descriptions.empty());
}

// NameConstraints ::= SEQUENCE { permittedSubtrees [0] GeneralSubtrees
//   OPTIONAL, excludedSubtrees [1] GeneralSubtrees OPTIONAL }
// GeneralSubtree ::= SEQUENCE { base GeneralName, minimum [0] BaseDistance
//   DEFAULT 0, maximum [1] BaseDistance OPTIONAL }
void readNameConstraints(der::Reader& value) {
  der::Reader constraints = value.readSequence();
  for (const uint8_t tag : {der::contextConstructed(0), der::contextConstructed(1)}) {
    if (constraints.peekTag(tag)) {
      der::Reader subtrees = constraints.readConstructed(tag);
      do {
        der::Reader subtree = subtrees.readSequence();
        readGeneralName(subtree, IpForm::AddressAndMask);
      } while (!subtrees.empty());
    }
  }
}

struct KnownExtension {
  std::array<uint8_t, 8> oid;
  size_t oidSize;
  const char* name;
  void (*read)(der::Reader&);
};

// id-ce is 2.5.29 (55 1D); id-pe is 1.3.6.1.5.5.7.1 (2B 06 01 05 05 07 01).
const KnownExtension kKnownExtensions[] = {
    {{0x55, 0x1D, 0x0E}, 3, "subjectKeyIdentifier", readKeyIdentifier},
    {{0x55, 0x1D, 0x0F}, 3, "keyUsage", readKeyUsage},
    {{0x55, 0x1D, 0x11}, 3, "subjectAltName", readAltName},
    {{0x55, 0x1D, 0x12}, 3, "issuerAltName", readAltName},
    {{0x55, 0x1D, 0x13}, 3, "basicConstraints", readBasicConstraints},
    {{0x55, 0x1D, 0x1E}, 3, "nameConstraints", readNameConstraints},
    {{0x55, 0x1D, 0x1F}, 3, "cRLDistributionPoints", readCrlDistributionPoints},
    {{0x55, 0x1D, 0x20}, 3, "certificatePolicies", readCertificatePolicies},
    {{0x55, 0x1D, 0x23}, 3, "authorityKeyIdentifier", readAuthorityKeyIdentifier},
    {{0x55, 0x1D, 0x25}, 3, "extKeyUsage", readExtendedKeyUsage},
    {{0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01},
     8,
     "authorityInfoAccess",
     readAuthorityInfoAccess},
};

const KnownExtension* findKnown(ByteView oid) {
  for (const KnownExtension& known : kKnownExtensions) {
    if (std::ranges::equal(ByteView(known.oid).first(known.oidSize), oid)) {
      return &known;
    }
  }
  return nullptr;
}

// The value of a known extension must hold exactly its structure; any
// fault in it is reported by the extension's name.
void readExtensionValue(const KnownExtension& known, ByteView value) {
  try {
    der::Reader reader(value);
    known.read(reader);
    reader.expectEnd();
  } catch (const ConversionError&) {
    throw ConversionError(std::string("x509: malformed ") + known.name + " extension");
  }
}

// The count of elements in data up to the first one that cannot be read:
// at least as many as a reader of them will read.
size_t countElements(ByteView data) {
  der::Reader reader(data);
  size_t count = 0;
  while (reader.peek()) {
    reader.readElement();
    ++count;
  }
  return count;
}

// Whether two of the OBJECT IDENTIFIERs at the offsets into extensions are
// the same. Sorting the offsets by the identifier's contents, byte by
// byte, brings equal ones together: n log n comparisons, and four bytes of
// memory an extension.
bool hasDuplicateOid(ByteView extensions, std::vector<uint32_t>& offsets) {
  // Each offset is that of an identifier already read. Nearly every one
  // has a one-octet length (X.690 8.1.3.4).
  const auto oidAt = [extensions](uint32_t offset) {
    const ByteView at = extensions.subspan(offset);
    return at[1] < 0x80 ? at.subspan(2, at[1]) : der::Reader(at).peek()->contents;
  };
  std::ranges::sort(offsets, [&](uint32_t a, uint32_t b) {
    return std::ranges::lexicographical_compare(oidAt(a), oidAt(b));
  });
  return std::ranges::adjacent_find(offsets, [&](uint32_t a, uint32_t b) {
           return std::ranges::equal(oidAt(a), oidAt(b));
         }) != offsets.end();
}

}  // namespace

void readExtensions(der::Reader explicitTag) {
  // Extensions ::= SEQUENCE SIZE (1..MAX) OF Extension
  const ByteView all = explicitTag.read(der::kSequence);
  explicitTag.expectEnd();
  // Where each identifier read so far stands in all; the reader's lengths
  // take at most four octets, so an offset fits 32 bits. Sized once.
  std::vector<uint32_t> oidOffsets;
  oidOffsets.reserve(countElements(all));
  // The duplicate check runs once every extension is read. A fault found
  // while reading is held until then, so that a duplicate before it is
  // still the one reported, as a check at each extension would report it.
  std::exception_ptr fault;
  try {
    der::Reader extensions(all);
    while (!extensions.empty()) {
      // Extension ::= SEQUENCE { extnID OBJECT IDENTIFIER,
      //   critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }
      der::Reader extension = extensions.readSequence();
      const uint8_t* const oidStart = extension.rest().data();
      const ByteView oid = extension.readOid();
      if (extension.peekTag(der::kBoolean)) {
        extension.readBoolean();
      }
      const ByteView value = extension.readOctetString();
      oidOffsets.push_back(static_cast<uint32_t>(oidStart - all.data()));
      if (const KnownExtension* known = findKnown(oid)) {
        readExtensionValue(*known, value);
      }
    }
  } catch (const ConversionError&) {
    fault = std::current_exception();
  }
  // RFC 5280 4.2: at most one instance of a particular extension.
  if (hasDuplicateOid(all, oidOffsets)) {
    throw ConversionError(kDuplicate);
  }
  if (fault) {
    std::rethrow_exception(fault);
  }
}

}  // namespace convert::x509

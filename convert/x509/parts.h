// The pieces of the certificate parser (RFC 5280) that its files share:
// names, general names and extensions. Each reads one construct from a DER
// cursor and throws ConversionError with an "asn1: " or "x509: " text when
// it is malformed.
#pragma once

#include "der/reader.h"

namespace convert::x509 {

// Name ::= CHOICE { rdnSequence RDNSequence } (RFC 5280 4.1.2.4).
void readName(der::Reader& reader);

// Where a GeneralName stands: iPAddress holds an address (4 or 16 bytes)
// in alternative names and an address with its mask (8 or 32) in name
// constraints (RFC 5280 4.2.1.6, 4.2.1.10).
enum class IpForm { Address, AddressAndMask };

// GeneralName (RFC 5280 4.2.1.6): one element of any of its nine forms.
void readGeneralName(der::Reader& reader, IpForm ipForm = IpForm::Address);
// GeneralNames ::= SEQUENCE SIZE (1..MAX) OF GeneralName, given its contents.
void readGeneralNames(der::Reader names);

// extensions [3] EXPLICIT Extensions, given the contents of the [3] element.
void readExtensions(der::Reader explicitTag);

}  // namespace convert::x509

// pfxpack conversion library: packages a certificate, its private key and the
// issuing CA chain, each a PEM file, into one password-protected PKCS#12 file.
#pragma once

#include <string>

// secureWipe, for the caller's own copies of the password.
#include "bytes.h"
#include "conversion_error.h"

namespace convert {

// Reads the leaf certificate (first PEM block of certPath), the private key
// (first PEM block of keyPath, decrypted with password when encrypted) and
// every certificate of caPath, and writes one PKCS#12 file to p12Path.
// Paths and password are UTF-8, used exactly as given; a p12Path that leads
// to one of the three input files is refused. Returns once the file is on
// disk; throws ConversionError at the first failure, in which case p12Path
// is left as it was.
void convertPEMtoP12(const std::string& certPath, const std::string& keyPath,
                     const std::string& caPath, const std::string& p12Path,
                     const std::string& password);

// The cryptographic library that the conversion runs on, in its own words
// ("OpenSSL 3.0.15 3 Sep 2024"), for a program's version text.
std::string cryptoLibraryVersion();

// The system's message for an error code (errno on Linux, GetLastError()
// on Windows), as the conversion's file failures show it: in English where
// the system has it, trailing line breaks removed.
std::string systemErrorText(int code);

}  // namespace convert

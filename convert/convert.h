// pfxpack conversion library: packages a certificate, its private key and the
// issuing CA chain, each a PEM file, into one password-protected PKCS#12 file.
#pragma once

#include <optional>
#include <string>

// secureWipe, for the caller's own copies of the password.
#include "bytes.h"
#include "conversion_error.h"
// decodeUtf8: the one reading of UTF-8 (RFC 3629) for paths, passwords and
// texts, the programs' included.
#include "utf8.h"

namespace convert {

// Reads the leaf certificate (first PEM block of certPath), the private key
// (first PEM block of keyPath, decrypted with password when encrypted) and
// every certificate of caPath, and writes one PKCS#12 file to p12Path.
// Paths and password are UTF-8, used exactly as given (on Windows a path
// that is not well-formed UTF-8 is refused; on Linux its bytes are the
// name); a p12Path that leads to one of the three input files is refused.
// Returns once the file is on disk, with the absolute path of the file
// written as the system resolved p12Path (a relative name against the
// working folder, links followed), for the operator to find it; p12Path
// as given where the system cannot name the file (a pipe, a deleted
// file, a path the system cannot spell out). Throws
// ConversionError at the first failure, in which case p12Path is left as
// it was; one failure comes after the file was written: where a folder on
// the way to p12Path was moved or swapped during the export, the text says
// so and where the new file is.
//
// A write that fails is a failure text, never a signal: the library holds
// SIGPIPE (a FIFO whose reader has gone) and SIGXFSZ (past the file size
// limit, ulimit -f) back in the calling thread around its own writes and
// takes what they raised, so a caller needs to change no signal
// disposition, and the library changes none; a signal that was already
// pending for the caller stays pending.
std::string convertPEMtoP12(const std::string& certPath, const std::string& keyPath,
                            const std::string& caPath, const std::string& p12Path,
                            const std::string& password);

// What goes beyond the fixed profile; the defaults write the profile unchanged.
struct ExportOptions {
  // UTF-8; PKCS#9 friendlyName (BMPString) on the leaf's certificate bag and
  // on the key bag.
  std::optional<std::string> friendlyName;
  // UTF-8; Microsoft CSP name attribute 1.3.6.1.4.1.311.17.1 (BMPString) on
  // the key bag.
  std::optional<std::string> cspName;
};

// As above, with caPath optional: std::nullopt writes no CA certificate (as
// a CA file holding no block does). A friendlyName or cspName that is empty,
// not valid UTF-8, or holds a character above U+FFFF (which a BMPString
// cannot hold) is refused with a ConversionError, and p12Path is left as it
// was. The five-argument form is this one with its CA file and the default
// options. Returns what the five-argument form returns.
std::string convertPEMtoP12(const std::string& certPath, const std::string& keyPath,
                            const std::optional<std::string>& caPath,
                            const std::string& p12Path, const std::string& password,
                            const ExportOptions& options);

// The cryptographic library that the conversion runs on, in its own words
// ("OpenSSL 3.0.15 3 Sep 2024"), for a program's version text.
std::string cryptoLibraryVersion();

// The system's message for an error code (errno on Linux, GetLastError()
// on Windows), as the conversion's file failures show it: in English where
// the system has it, trailing line breaks removed.
std::string systemErrorText(int code);

}  // namespace convert

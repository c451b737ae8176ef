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

}  // namespace convert

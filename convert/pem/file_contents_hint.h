// What an input file without a PEM block holds, told in the failure text.
// Certificates and keys often come as something else: binary DER (what
// Windows' certificate export writes by default), a PKCS#12 file, an empty
// file, UTF-16 or UTF-32 text. Where the file's first bytes tell, the text
// says what it holds and what to do, after the plain "pem: no PEM block
// found in <path>".
#pragma once

#include <string>

#include "bytes.h"

namespace convert::pem {

// text is what the PEM search read: the file's bytes, or, when fromUtf16,
// the UTF-8 form of its UTF-16 text. The texts, <P> standing for the path,
// <Q> for it as one word of a command and <Q.pem> for the path with ".pem"
// after it, likewise (a path that starts with "-" gets "./" in front, and
// the word is quoted where the shell needs it: PowerShell's quoting on
// Windows, a POSIX shell's elsewhere; see shell_word.h):
//   "pem: no PEM block found in <P>" followed by one of
//   ": the file is empty"
//   ": it holds a binary (DER) certificate; convert it to PEM with
//      openssl x509 -inform der -in <Q> -out <Q.pem>"
//   ": it holds a binary (DER) private key; convert it to PEM with
//      openssl pkey -inform der -in <Q> -out <Q.pem>"
//   ": it holds a binary (DER) encrypted private key; convert it to PEM with
//      openssl pkey -inform der -in <Q> -aes256 -out <Q.pem>"
//   ": it holds binary (DER) data, not PEM text"
//   ": it is a PKCS#12 file, not PEM text"
//   ": it holds UTF-16 text without one"
//   ": it looks like UTF-16 text without a byte-order mark; save it as UTF-8"
//   ": it looks like UTF-32 text; save it as UTF-8"
// or nothing more when none of these fits.
std::string noPemBlockText(const std::string& path, ByteView text, bool fromUtf16);

// Whether a file without a PEM block tells by its bytes that it is no text
// file: binary DER, a PKCS#12 file, or text in UTF-16 without a byte-order
// mark or in UTF-32, whose blocks the PEM search cannot see (a file for
// which noPemBlockText says more than the plain text, except "the file is
// empty"). An empty file, text (UTF-16 with its mark included) and bytes
// that tell nothing are taken for text without a block.
bool isRecognisablyNotText(ByteView text, bool fromUtf16);

}  // namespace convert::pem

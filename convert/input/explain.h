// What an input file holds that its field cannot use, told in one place:
// the failure texts that say what a file holds instead of PEM, which block
// was not what its field takes, and what text between blocks would be
// lost. The pipeline reports what it found in a file (a finding below) and
// throws the text that explain() gives; a new kind of file is taught here
// alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bytes.h"
#include "pem/pem.h"

namespace convert::input {

// The field an input file was picked in, and so what the file must hold.
enum class Field {
  kCertificate,     // the leaf: the file's first PEM block
  kPrivateKey,      // the key: the file's first block other than EC PARAMETERS
  kCaCertificates,  // every PEM block of the file, in order; there may be none
};

// An input file as the PEM search reads it. Findings alias text.
struct InputFile {
  Field field;
  std::string path;
  SecureBytes text;  // the file's bytes, or, for a UTF-16 text file, that text as UTF-8
  bool fromUtf16;

  // The text that the PEM search reads: text without a DOS end-of-file
  // mark (Ctrl-Z, 0x1A) as its last byte, which Windows' `copy /a` puts
  // at the end of the files it joins. A view of text.
  ByteView pemText() const;
};

// The findings, each for one step of reading a file.
//
// The file holds no block that its field uses: for the certificate and CA
// fields no PEM block, for the key field none but EC PARAMETERS.
struct NoBlock {};
// Text of file.text that the PEM search passed over: before a block the
// field uses, or after the last one.
struct PassedOver {
  ByteView text;
};
// The index-th block the field uses (from 0), whose BEGIN line starts at
// offset in file.text where that is known, could not be read: failure is
// the reader's text.
struct BlockFailed {
  const pem::PemBlock& block;
  size_t index;
  std::optional<size_t> offset;
  std::string_view failure;
};
using Finding = std::variant<NoBlock, PassedOver, BlockFailed>;

// The failure text for what was found in file, or nothing where its field
// takes it as it is. <P> stands for file.path, <N> for a line number from 1
// (see pem::lineNumberAt).
//
// NoBlock: for the certificate field, when the file is text, a BEGIN or
// END line that gives no block, as for PassedOver; for the key field, when
// the file holds blocks (EC PARAMETERS, then),
//   "pem: no private key found in <P>: its only PEM blocks are EC
//    PARAMETERS (a curve, not a key)";
// otherwise "pem: no PEM block found in <P>" followed by what the file's
// first bytes tell, <Q> standing for the path as one word of a command and
// <Q.pem> for the path with ".pem" after it, likewise (a path that starts
// with "-" gets "./" in front, and the word is quoted where the shell needs
// it: PowerShell's quoting on Windows, a POSIX shell's elsewhere; see
// pem/shell_word.h):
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
// or nothing more when none of these fits. A CA file without a block is
// taken (an export without a chain) unless its bytes tell that it is no
// text file: binary DER, a PKCS#12 file, text in UTF-16 without a
// byte-order mark or in UTF-32 (the texts above but the first and "the
// file is empty").
//
// PassedOver: the CA file's text between and around its blocks, and the
// certificate file's text before its first block, may hold comments, not
// what would lose a certificate in silence: bytes that are not text
// (control characters other than tab, line ends, vertical tab and form
// feed: DER, compressed data, images), "-----BEGIN" that began no block or
// an END line that closes none (blanks, three or more hyphens or
// typographic dashes, then END in any letter case: the END line of a
// block whose BEGIN line was lost or mistyped). The text, for the first
// such place, is "pem: <P>, line <N>: " followed by
//   "binary data, not PEM text"
//   "no BEGIN line for this END line"
//   "-----BEGIN does not start the line" (indented, or after other text)
// or, for a BEGIN line that starts no block, the reason (see
// pem::blockFaultAt):
//   "the BEGIN line does not end in -----"
//   "no END line for this BEGIN line"
//   "the END line is not that of the BEGIN line before it"
//   "text after the END line"
//   "the Base64 text of this block is damaged"
// The key field takes any text passed over.
//
// BlockFailed: failure, followed, when the field does not take a block of
// that type, by what the block is: for the block that begins the file
// (index 0)
//   ": <P> begins with a <type> block, not a certificate"
// and for a later block of the CA file
//   ": <P> holds a <type> block at line <N>, not a certificate"
// ("not a private key" for the key field; "an" before a type that is said
// with a vowel first, such as "EC PRIVATE KEY" or "X509 CRL"). A block of
// the CA file that its field takes is named by its BEGIN line:
//   ": the CA certificate at line <N> of <P>"
// The
// certificate fields take "CERTIFICATE", "X509 CERTIFICATE" and "X.509
// CERTIFICATE" (RFC 7468 5.1), the key field any type that ends in
// "PRIVATE KEY".
std::optional<std::string> explain(const InputFile& file, const Finding& finding);

}  // namespace convert::input

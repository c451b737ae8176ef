// What the PEM search passes over in a file whose every block counts, the
// CA file: text between and around the blocks (comments, the "subject="
// lines openssl writes) is allowed, but text that would hold a certificate
// that no block gave, or bytes that are not text, would lose it in silence.
#pragma once

#include <string>

#include "bytes.h"

namespace convert::pem {

// Throws a ConversionError when passedOver, a part of file that
// nextPEMBlock passed over, holds bytes that are not text (control
// characters other than tab, line ends, vertical tab and form feed: DER,
// compressed data, images) or the text "-----BEGIN" that began no block.
// file is the whole file as the PEM search read it. The text, for the
// first such place in file order, is "pem: <path>, line <N>: " followed by
//   "binary data, not PEM text"
//   "-----BEGIN does not start the line" (indented, or after other text)
// or, for a BEGIN line that starts no block, the reason (see blockFaultAt):
//   "the BEGIN line does not end in -----"
//   "no END line for this BEGIN line"
//   "the END line is not that of the BEGIN line before it"
//   "text after the END line"
//   "the Base64 text of this block is damaged"
// where <N> numbers the line concerned from 1.
void requireNothingLost(const std::string& path, ByteView file, ByteView passedOver);

}  // namespace convert::pem

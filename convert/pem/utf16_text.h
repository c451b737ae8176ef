// Text files written as UTF-16 with a byte-order mark, as Windows
// PowerShell 5.1 writes redirected output (">", Out-File).
#pragma once

#include <optional>
#include <string>

#include "bytes.h"

namespace convert::pem {

// When file starts with a UTF-16 byte-order mark (FF FE little-endian, FE FF
// big-endian, RFC 2781 section 3.2), its text as UTF-8 without the mark; a
// file without one gives nothing and is read as bytes, and so does one that
// starts with FF FE 00 00, the UTF-32 little-endian mark. The UTF-8 buffer is
// wiped when dropped, as the file may hold a key in the clear.
// The buffer is sized once, to the text's exact UTF-8 size (at most 1.5
// times the file). Throws ConversionError "pem: <path> is not valid UTF-16
// text: " followed by "odd number of bytes" or "unpaired surrogate at byte
// <offset>", and "read <path>: file too large to hold in memory" when the
// UTF-8 text would be larger than an input file may be
// (platform::kMaxInputFileSize).
std::optional<SecureBytes> utf8FromUtf16(ByteView file, const std::string& path);

}  // namespace convert::pem

// The parts of explain(), one for each kind of finding: what a file
// without a block holds, which block types each field takes, and what the
// text passed over may hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bytes.h"
#include "input/explain.h"

namespace convert::input {

// "pem: no PEM block found in <P>" and what the file's bytes tell.
std::string noPemBlockText(const InputFile& file);
// Whether the file's bytes tell that it is no text file (see NoBlock).
bool isRecognisablyNotText(const InputFile& file);

// Empty when field takes a block of type; otherwise the text that names
// the block, as for BlockFailed (line empty for the block that begins the
// file).
std::string wrongBlockText(const std::string& path, std::string_view type, Field field,
                           std::optional<size_t> line);

// The first place in passedOver, text of file.text that starts a line,
// that would lose a certificate, told as for PassedOver; binary data
// counts only where it is kRefused.
enum class Binary { kAllowed, kRefused };
std::optional<std::string> lostText(const InputFile& file, ByteView passedOver, Binary binary);

}  // namespace convert::input

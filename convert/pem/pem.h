// Finding the PEM blocks of an input file: RFC 7468 blocks with their
// RFC 1421 headers, decoded.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "bytes.h"

namespace convert {

struct PemBlock {
  std::string type;                            // from the BEGIN line
  std::map<std::string, std::string> headers;  // name -> value, both trimmed
  SecureBytes bytes;                           // the decoded body
};

struct PemSearchResult {
  PemBlock block;
  ByteView rest;  // the data after the block's END line
};

// The first well-formed PEM block in data and what follows it, or nothing.
// Malformed blocks are skipped. The result's rest aliases data.
std::optional<PemSearchResult> nextPEMBlock(ByteView data);

}  // namespace convert

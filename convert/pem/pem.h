// Finding the PEM blocks of an input file: RFC 7468 blocks with their
// RFC 1421 headers, decoded.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.h"

namespace convert::pem {

// The two RFC 1421 headers that legacy PEM encryption uses (RFC 1421
// 4.6.1.1 and 4.6.1.3), the only ones a PemBlock keeps; a DEK-Info header
// marks a block as encrypted.
inline constexpr std::string_view kProcTypeHeader = "Proc-Type";
inline constexpr std::string_view kDekInfoHeader = "DEK-Info";

struct PemBlock {
  std::string type;  // from the BEGIN line
  // The headers kProcTypeHeader and kDekInfoHeader, name -> value, both
  // trimmed. Other header lines are read past and not kept: a file may
  // hold any number of them.
  std::map<std::string, std::string> headers;
  SecureBytes bytes;                           // the decoded body
};

struct PemSearchResult {
  PemBlock block;
  ByteView passedOver;  // the data before the block's BEGIN line (after a byte-order mark)
  ByteView rest;        // the data after the block's END line
};

// The first well-formed PEM block in data and what follows it, or nothing.
// Malformed blocks are skipped. The result's views alias data.
//
// A line ends at LF, at CR LF, or at a CR alone (the line ends of old Mac
// files); the CRs of CR CR LF, which a CR LF text written again in text
// mode has, belong to one line end. An END line may be followed on its own
// line by the next block's BEGIN line, as `cat` joins a file that lacks its
// last line end to the next.
std::optional<PemSearchResult> nextPEMBlock(ByteView data);

// Why the BEGIN line that starts at pos in data gives no block, and where:
// the offset of the line concerned and a description such as "no END line
// for this BEGIN line". Nothing when a block does start there.
struct PemFault {
  size_t offset;
  std::string what;
};
std::optional<PemFault> blockFaultAt(ByteView data, size_t pos);

// The number, from 1, of the line of data that holds offset, under the
// line ends above.
size_t lineNumberAt(ByteView data, size_t offset);

}  // namespace convert::pem

// The PEM search: lines and their ends, BEGIN and END lines, the kept
// headers, the Base64 body, and why a BEGIN line gives no block.
#include "pem/pem.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <string_view>

namespace convert::pem {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The headers that are kept (see PemBlock).
constexpr std::string_view kKeptHeaders[] = {kProcTypeHeader, kDekInfoHeader};

// Why a BEGIN line gives no block.
constexpr char kBeginWithoutDashes[] = "the BEGIN line does not end in -----";
constexpr char kNoEndLine[] = "no END line for this BEGIN line";
constexpr char kOtherTypeEnd[] = "the END line is not that of the BEGIN line before it";
constexpr char kTextAfterEnd[] = "text after the END line";
constexpr char kBadBase64[] = "the Base64 text of this block is damaged";

// One line of text: its content without the line end, and where the next
// line starts. A line ends at the first CR or LF; the line end is one LF,
// or CRs with at most one LF after them, so CR LF, CR CR LF and CR-only
// files read as their LF twins.
struct Line {
  std::string_view text;
  size_t next;
};

Line lineAt(std::string_view data, size_t pos) {
  const size_t end = std::min(data.find_first_of("\r\n", pos), data.size());
  size_t next = end;
  while (next < data.size() && data[next] == '\r') {
    ++next;
  }
  if (next < data.size() && data[next] == '\n') {
    ++next;
  }
  return {data.substr(pos, end - pos), next};
}

bool startsLine(std::string_view data, size_t pos) {
  return pos == 0 || data[pos - 1] == '\n' || data[pos - 1] == '\r';
}

std::string_view trimRight(std::string_view s, std::string_view chars) {
  const size_t last = s.find_last_not_of(chars);
  return last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1);
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const size_t first = s.find_first_not_of(kSpace);
  return first == std::string_view::npos ? std::string_view{} : trimRight(s.substr(first), kSpace);
}

// The start of the next line, at or after pos, that begins with prefix.
size_t findLineStartingWith(std::string_view data, size_t pos, std::string_view prefix) {
  while ((pos = data.find(prefix, pos)) != std::string_view::npos) {
    if (startsLine(data, pos)) {
      return pos;
    }
    ++pos;
  }
  return std::string_view::npos;
}

constexpr uint8_t kNotBase64 = 0xFF;

constexpr std::array<uint8_t, 256> makeBase64Table() {
  std::array<uint8_t, 256> table{};
  table.fill(kNotBase64);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  }
  return table;
}
constexpr std::array<uint8_t, 256> kBase64Values = makeBase64Table();

// RFC 4648 section 4, the standard alphabet with "=" padding required.
// Spaces, tabs and line breaks are ignored. Returns the count of decoded
// bytes, appended to out when it is given, or nothing at the first fault:
// decoding stops there, so a body that runs into the next block costs no
// more than the text up to that block.
std::optional<size_t> walkBase64(std::string_view text, SecureBytes* out) {
  size_t decoded = 0;
  uint32_t bits = 0;
  size_t count = 0;    // symbols of the current quantum
  size_t padding = 0;  // "=" in the current quantum
  bool finished = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      continue;
    }
    if (finished) {
      return std::nullopt;  // nothing may follow the padded quantum
    }
    if (c == '=') {
      // "=" fills only the last one or two places of a quantum.
      if (count < 2) {
        return std::nullopt;
      }
      ++padding;
      bits <<= 6;
    } else {
      const uint8_t value = kBase64Values[static_cast<uint8_t>(c)];
      if (value == kNotBase64 || padding != 0) {
        return std::nullopt;
      }
      bits = bits << 6 | value;
    }
    if (++count == 4) {
      decoded += 3 - padding;
      if (out != nullptr) {
        out->push_back(static_cast<uint8_t>(bits >> 16));
        if (padding < 2) {
          out->push_back(static_cast<uint8_t>(bits >> 8));
        }
        if (padding < 1) {
          out->push_back(static_cast<uint8_t>(bits));
        }
      }
      finished = padding != 0;
      bits = 0;
      count = 0;
    }
  }
  if (count != 0) {
    return std::nullopt;
  }
  return decoded;
}

// The body decoded into a buffer sized once: checked and measured first,
// then decoded. A buffer that grew would cost up to twice its size, as a
// wiped buffer is written over in full when it is freed, and a broken body
// costs no buffer at all.
std::optional<SecureBytes> decodeBase64(std::string_view text) {
  const std::optional<size_t> size = walkBase64(text, nullptr);
  if (!size) {
    return std::nullopt;
  }
  SecureBytes out;
  out.reserve(*size);
  walkBase64(text, &out);
  return out;
}

// The END line that closes a block is the first line starting "-----END "
// after its headers. Blocks are tried in file order, so the searches only
// move forward and one answer serves every block before it: without this,
// many unterminated blocks would each scan to the end of the data.
class EndLineFinder {
 public:
  explicit EndLineFinder(std::string_view text) : text_(text) {}

  // The first END line at or after pos; pos must not go backwards.
  size_t from(size_t pos) {
    if (!searched_ || (found_ != std::string_view::npos && found_ < pos)) {
      found_ = findLineStartingWith(text_, pos, kEnd);
      searched_ = true;
    }
    return found_;
  }

 private:
  std::string_view text_;
  bool searched_ = false;
  size_t found_ = std::string_view::npos;
};

struct BlockAttempt {
  std::optional<PemSearchResult> found;
  size_t resumeAt;  // where the search goes on when found is empty
  PemFault fault;   // why found is empty
};

bool isKeptHeader(std::string_view name) {
  return std::find(std::begin(kKeptHeaders), std::end(kKeptHeaders), name) !=
         std::end(kKeptHeaders);
}

// Reads the block whose BEGIN line starts at pos.
BlockAttempt readBlockAt(std::string_view text, ByteView data, size_t pos,
                         EndLineFinder& endLines) {
  const Line begin = lineAt(text, pos);
  const std::string_view beginLine = trimRight(begin.text, " \t");
  if (beginLine.size() < kBegin.size() + kDashes.size() || !beginLine.ends_with(kDashes)) {
    return {std::nullopt, begin.next, {pos, kBeginWithoutDashes}};
  }
  PemBlock block;
  block.type = std::string(
      beginLine.substr(kBegin.size(), beginLine.size() - kBegin.size() - kDashes.size()));

  // RFC 1421 headers: "Name: value" lines right under the BEGIN line.
  size_t bodyStart = begin.next;
  while (bodyStart < text.size()) {
    const Line line = lineAt(text, bodyStart);
    const size_t colon = line.text.find(':');
    if (colon == std::string_view::npos) {
      break;
    }
    const std::string_view name = trim(line.text.substr(0, colon));
    if (isKeptHeader(name)) {
      block.headers[std::string(name)] = std::string(trim(line.text.substr(colon + 1)));
    }
    bodyStart = line.next;
  }

  const size_t endPos = endLines.from(bodyStart);
  if (endPos == std::string_view::npos) {
    return {std::nullopt, bodyStart, {pos, kNoEndLine}};
  }
  const Line end = lineAt(text, endPos);
  const std::string expectedEnd = std::string(kEnd) + block.type + std::string(kDashes);
  if (!end.text.starts_with(expectedEnd)) {
    return {std::nullopt, bodyStart, {endPos, kOtherTypeEnd}};
  }
  // Blanks may follow the END line, or the next block's BEGIN line, which
  // then starts the rest.
  const size_t afterEnd = endPos + expectedEnd.size();
  const std::string_view onEndLine = end.text.substr(expectedEnd.size());
  const size_t restStart = onEndLine.starts_with(kBegin) ? afterEnd : end.next;
  if (restStart == end.next && !trimRight(onEndLine, " \t").empty()) {
    return {std::nullopt, bodyStart, {endPos, kTextAfterEnd}};
  }
  std::optional<SecureBytes> bytes = decodeBase64(text.substr(bodyStart, endPos - bodyStart));
  if (!bytes) {
    return {std::nullopt, bodyStart, {pos, kBadBase64}};
  }
  block.bytes = std::move(*bytes);
  return {PemSearchResult{std::move(block), {}, data.subspan(restStart)}, restStart, {}};
}

// The text of data, without a byte-order mark that an editor put in front
// of it: the BEGIN line may still stand at the very start.
std::string_view textOf(ByteView data) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (text.starts_with(kByteOrderMark)) {
    text.remove_prefix(kByteOrderMark.size());
  }
  return text;
}

}  // namespace

std::optional<PemSearchResult> nextPEMBlock(ByteView data) {
  const std::string_view text = textOf(data);
  data = data.last(text.size());
  EndLineFinder endLines(text);
  size_t pos = 0;
  while ((pos = findLineStartingWith(text, pos, kBegin)) != std::string_view::npos) {
    BlockAttempt attempt = readBlockAt(text, data, pos, endLines);
    if (attempt.found) {
      attempt.found->passedOver = data.first(pos);
      return std::move(attempt.found);
    }
    pos = attempt.resumeAt;
  }
  return std::nullopt;
}

std::optional<PemFault> blockFaultAt(ByteView data, size_t pos) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  EndLineFinder endLines(text);
  const BlockAttempt attempt = readBlockAt(text, data, pos, endLines);
  if (attempt.found) {
    return std::nullopt;
  }
  // A block whose END line is that of a later block (whose body then runs
  // into that block's BEGIN line) lacks its own.
  const size_t nextBegin = findLineStartingWith(text, lineAt(text, pos).next, kBegin);
  if (attempt.fault.what != kBeginWithoutDashes && nextBegin < endLines.from(attempt.resumeAt)) {
    return PemFault{pos, kNoEndLine};
  }
  return attempt.fault;
}

size_t lineNumberAt(ByteView data, size_t offset) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  size_t number = 1;
  for (size_t pos = 0; pos < text.size();) {
    const size_t next = lineAt(text, pos).next;
    if (next > offset) {
      break;
    }
    ++number;
    pos = next;
  }
  return number;
}

}  // namespace convert::pem

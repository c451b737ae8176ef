#include "pem/pem.h"

#include <array>
#include <optional>
#include <string_view>

namespace convert {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One line of text: its content without the line end, and where the next
// line starts. A line ends at LF; a CR right before that LF belongs to the
// line end, so CR LF files read as their LF twins.
struct Line {
  std::string_view text;
  size_t next;
};

Line lineAt(std::string_view data, size_t pos) {
  const size_t lf = data.find('\n', pos);
  if (lf == std::string_view::npos) {
    return {data.substr(pos), data.size()};
  }
  size_t end = lf;
  if (end > pos && data[end - 1] == '\r') {
    --end;
  }
  return {data.substr(pos, end - pos), lf + 1};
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
  while (pos < data.size()) {
    if (data.substr(pos).starts_with(prefix) && (pos == 0 || data[pos - 1] == '\n')) {
      return pos;
    }
    const size_t lf = data.find('\n', pos);
    if (lf == std::string_view::npos) {
      break;
    }
    pos = lf + 1;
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
};

// Reads the block whose BEGIN line starts at pos.
BlockAttempt readBlockAt(std::string_view text, ByteView data, size_t pos,
                         EndLineFinder& endLines) {
  const Line begin = lineAt(text, pos);
  const std::string_view beginLine = trimRight(begin.text, " \t");
  if (beginLine.size() < kBegin.size() + kDashes.size() || !beginLine.ends_with(kDashes)) {
    return {std::nullopt, begin.next};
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
    block.headers[std::string(trim(line.text.substr(0, colon)))] =
        std::string(trim(line.text.substr(colon + 1)));
    bodyStart = line.next;
  }

  const size_t endPos = endLines.from(bodyStart);
  if (endPos == std::string_view::npos) {
    return {std::nullopt, bodyStart};
  }
  const Line end = lineAt(text, endPos);
  const std::string expectedEnd = std::string(kEnd) + block.type + std::string(kDashes);
  if (trimRight(end.text, " \t") != expectedEnd) {
    return {std::nullopt, bodyStart};
  }
  std::optional<SecureBytes> bytes = decodeBase64(text.substr(bodyStart, endPos - bodyStart));
  if (!bytes) {
    return {std::nullopt, bodyStart};
  }
  block.bytes = std::move(*bytes);
  return {PemSearchResult{std::move(block), data.subspan(end.next)}, end.next};
}

}  // namespace

std::optional<PemSearchResult> nextPEMBlock(ByteView data) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  // A byte-order mark that an editor put in front of the text is not part
  // of it: the BEGIN line may still stand at the very start.
  if (text.starts_with(kByteOrderMark)) {
    text.remove_prefix(kByteOrderMark.size());
    data = data.subspan(kByteOrderMark.size());
  }
  EndLineFinder endLines(text);
  size_t pos = 0;
  while ((pos = findLineStartingWith(text, pos, kBegin)) != std::string_view::npos) {
    BlockAttempt attempt = readBlockAt(text, data, pos, endLines);
    if (attempt.found) {
      return std::move(attempt.found);
    }
    pos = attempt.resumeAt;
  }
  return std::nullopt;
}

}  // namespace convert

// Quoting a path as one word for a POSIX shell or for PowerShell.
#include "pem/shell_word.h"

#include <algorithm>
#include <string_view>

namespace convert::pem {
namespace {

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether path can stand unquoted: not empty, every character a letter, a
// digit or one of anywhere, and the first not one of notFirst.
bool isPlain(std::string_view path, std::string_view anywhere, std::string_view notFirst) {
  if (path.empty() || notFirst.find(path.front()) != std::string_view::npos) {
    return false;
  }
  return std::ranges::all_of(path, [&](char c) {
    return isAsciiAlnum(c) || anywhere.find(c) != std::string_view::npos ||
           notFirst.find(c) != std::string_view::npos;
  });
}

// U+2018 to U+201B in UTF-8: E2 80 98 to E2 80 9B.
size_t typographicQuoteAt(std::string_view s, size_t pos) {
  const bool quote = s.substr(pos, 2) == "\xE2\x80" && pos + 2 < s.size() &&
                     static_cast<unsigned char>(s[pos + 2]) >= 0x98 &&
                     static_cast<unsigned char>(s[pos + 2]) <= 0x9B;
  return quote ? 3 : 0;
}

}  // namespace

std::string posixShellWord(const std::string& path) {
  // "~" starts a tilde expansion at the front of a word.
  if (isPlain(path, "/._-+:@%,=", "~")) {
    return path;
  }
  std::string word = "'";
  for (const char c : path) {
    word += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
  }
  return word + "'";
}

std::string powerShellWord(const std::string& path) {
  // At the front of a word "@" splats a variable and "~" may stand for the
  // home folder; "," anywhere makes an array.
  if (isPlain(path, "\\/._-+:%=", "~@")) {
    return path;
  }
  std::string word = "'";
  for (size_t pos = 0; pos < path.size();) {
    const size_t quote = path[pos] == '\'' ? 1 : typographicQuoteAt(path, pos);
    if (quote != 0) {
      const std::string_view mark = std::string_view(path).substr(pos, quote);
      word.append(mark).append(mark);
      pos += quote;
    } else {
      word += path[pos++];
    }
  }
  return word + "'";
}

}  // namespace convert::pem

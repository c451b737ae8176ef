// What an input file without a PEM block holds, told from its first bytes
// (empty, DER, PKCS#12, UTF-16 or UTF-32 text), and the failure text that
// says so, with the command that converts a DER file. Certificates and
// keys often come so: binary DER is what Windows' certificate export
// writes by default.
#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "der/content_types.h"
#include "der/reader.h"
#include "input/explain_parts.h"
#include "pem/shell_word.h"

namespace convert::input {
namespace {

constexpr char kNoPemBlock[] = "pem: no PEM block found in ";
constexpr char kEmpty[] = ": the file is empty";
constexpr char kDer[] = ": it holds binary (DER) data, not PEM text";
constexpr char kPkcs12[] = ": it is a PKCS#12 file, not PEM text";
constexpr char kUtf16[] = ": it holds UTF-16 text without one";
constexpr char kUtf16WithoutMark[] =
    ": it looks like UTF-16 text without a byte-order mark; save it as UTF-8";
constexpr char kUtf32[] = ": it looks like UTF-32 text; save it as UTF-8";

// What a DER file holds and the command that turns it into PEM: the text
// up to the input path, and what comes between it and the output path.
struct DerAdvice {
  std::string_view what;
  std::string_view beforeInput;
  std::string_view beforeOutput;
};
constexpr DerAdvice kDerCertificate = {": it holds a binary (DER) certificate; ",
                                       "convert it to PEM with openssl x509 -inform der -in ",
                                       " -out "};
constexpr DerAdvice kDerKey = {": it holds a binary (DER) private key; ",
                               "convert it to PEM with openssl pkey -inform der -in ", " -out "};
// An encrypted key stays encrypted: pkey asks for its password, then for
// the one that protects the PEM file.
constexpr DerAdvice kDerEncryptedKey = {": it holds a binary (DER) encrypted private key; ",
                                        "convert it to PEM with openssl pkey -inform der -in ",
                                        " -aes256 -out "};

enum class Content {
  kEmpty,
  kDerCertificate,
  kDerKey,
  kDerEncryptedKey,
  kDer,
  kPkcs12,
  kUtf16WithoutMark,
  kUtf32,
  kUnknown,
};

// The path as one word of a command for the shell the operator pastes it
// into: PowerShell on Windows, a POSIX shell elsewhere. A path that starts
// with "-" would be read by openssl as an option; being relative, it means
// the same with "./" in front.
std::string commandWord(const std::string& path) {
  const std::string word = path.starts_with('-') ? "./" + path : path;
#ifdef _WIN32
  return pem::powerShellWord(word);
#else
  return pem::posixShellWord(word);
#endif
}

// The advice, ending in the command that writes the PEM form of path to
// path + ".pem".
std::string advice(const DerAdvice& a, const std::string& path) {
  return std::string(a.what) + std::string(a.beforeInput) + commandWord(path) +
         std::string(a.beforeOutput) + commandWord(path + ".pem");
}

bool startsWith(ByteView data, std::initializer_list<uint8_t> prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// The contents of the element at the front of data when it carries tag,
// up to the end of data, its length read as BER reads it and not compared
// with the data.
std::optional<ByteView> berContents(ByteView data, uint8_t tag) {
  const std::optional<der::Header> header = der::Reader(data).peekHeader();
  if (!header || header->tag != tag) {
    return std::nullopt;
  }
  return data.subspan(header->size);
}

// RFC 7292 section 4: PFX ::= SEQUENCE { version INTEGER {v3(3)},
// authSafe ContentInfo, ... }, the ContentInfo of type data or signedData.
// Read as BER: PKCS#12 files from some producers use the indefinite form.
bool isPkcs12(ByteView file) {
  const std::optional<ByteView> pfx = berContents(file, der::kSequence);
  if (!pfx) {
    return false;
  }
  const std::optional<der::Element> version = der::Reader(*pfx).peek();
  constexpr std::array<uint8_t, 1> kV3 = {3};
  if (!version || version->tag != der::kInteger || !std::ranges::equal(version->contents, kV3)) {
    return false;
  }
  const std::optional<ByteView> authSafe =
      berContents(pfx->subspan(version->raw.size()), der::kSequence);
  const std::optional<ByteView> contentType =
      authSafe ? der::Reader(*authSafe).peekOid() : std::nullopt;
  return contentType && (std::ranges::equal(*contentType, der::kIdData) ||
                         std::ranges::equal(*contentType, der::kIdSignedData));
}

// A file that is exactly one DER SEQUENCE, told apart by its first element:
//   Certificate: SEQUENCE { tbsCertificate SEQUENCE { [0] version, ... } }
//     (RFC 5280; a v1 certificate, without the [0], counts as other DER);
//   EncryptedPrivateKeyInfo: SEQUENCE { AlgorithmIdentifier SEQUENCE
//     { OBJECT IDENTIFIER, ... }, OCTET STRING } (RFC 5958);
//   RSAPrivateKey, ECPrivateKey, PrivateKeyInfo: SEQUENCE { INTEGER, ... }.
// Nothing when the file is not that SEQUENCE, or when its first element is
// a SEQUENCE that is not well formed.
std::optional<Content> derContent(ByteView file) {
  const std::optional<der::Element> whole = der::Reader(file).peek();
  if (!whole || whole->tag != der::kSequence || whole->raw.size() != file.size()) {
    return std::nullopt;
  }
  const der::Reader structure(whole->contents);
  if (structure.peekTag(der::kInteger)) {
    return Content::kDerKey;
  }
  if (structure.peekTag(der::kSequence)) {
    const std::optional<der::Element> first = structure.peek();
    if (!first) {
      return std::nullopt;
    }
    const der::Reader fields(first->contents);
    if (fields.peekTag(der::contextConstructed(0))) {
      return Content::kDerCertificate;
    }
    if (fields.peekTag(der::kOid)) {
      return Content::kDerEncryptedKey;
    }
  }
  return Content::kDer;
}

// PEM text in UTF-16 or UTF-32 without a mark: ASCII characters in units
// of width bytes, each in the unit's first byte (little-endian) or its last
// (big-endian), zeros in the others.
bool looksLikeWideAscii(ByteView file, size_t width) {
  constexpr size_t kLooked = 64;
  const ByteView head = file.first(std::min(file.size(), kLooked) / width * width);
  if (head.size() < 2 * width) {
    return false;
  }
  const auto asciiAt = [&](size_t place) {
    for (size_t i = 0; i < head.size(); ++i) {
      const bool character = i % width == place;
      if (character ? head[i] == 0 || head[i] >= 0x80 : head[i] != 0) {
        return false;
      }
    }
    return true;
  };
  return asciiAt(0) || asciiAt(width - 1);
}

// UTF-32 text: with a byte-order mark (FF FE 00 00 little-endian, 00 00 FE
// FF big-endian), or PEM text without one.
bool looksLikeUtf32(ByteView file) {
  return startsWith(file, {0xFF, 0xFE, 0x00, 0x00}) || startsWith(file, {0x00, 0x00, 0xFE, 0xFF}) ||
         looksLikeWideAscii(file, 4);
}

Content contentOf(ByteView file) {
  if (file.empty()) {
    return Content::kEmpty;
  }
  if (isPkcs12(file)) {
    return Content::kPkcs12;
  }
  if (const std::optional<Content> der = derContent(file)) {
    return *der;
  }
  if (looksLikeUtf32(file)) {
    return Content::kUtf32;
  }
  if (looksLikeWideAscii(file, 2)) {
    return Content::kUtf16WithoutMark;
  }
  return Content::kUnknown;
}

std::string whatItHolds(const std::string& path, ByteView text) {
  switch (contentOf(text)) {
    case Content::kEmpty:
      return kEmpty;
    case Content::kDerCertificate:
      return advice(kDerCertificate, path);
    case Content::kDerKey:
      return advice(kDerKey, path);
    case Content::kDerEncryptedKey:
      return advice(kDerEncryptedKey, path);
    case Content::kDer:
      return kDer;
    case Content::kPkcs12:
      return kPkcs12;
    case Content::kUtf16WithoutMark:
      return kUtf16WithoutMark;
    case Content::kUtf32:
      return kUtf32;
    case Content::kUnknown:
      break;
  }
  return std::string();
}

}  // namespace

std::string noPemBlockText(const InputFile& file) {
  return kNoPemBlock + file.path +
         (file.fromUtf16 ? std::string(kUtf16) : whatItHolds(file.path, file.text));
}

bool isRecognisablyNotText(const InputFile& file) {
  if (file.fromUtf16) {
    return false;
  }
  const Content content = contentOf(file.text);
  return content != Content::kEmpty && content != Content::kUnknown;
}

}  // namespace convert::input

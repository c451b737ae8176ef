// convertPEMtoP12: the pipeline from the three PEM files to the PKCS#12
// file, and the checks between its steps (a block of the wrong type, text
// lost in the CA file, a key that does not belong to the certificate).
#include "convert.h"

#include <exception>
#include <optional>
#include <new>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/library_version.h"
#include "key_match.h"
#include "keys/key_dispatch.h"
#include "pem/block_use.h"
#include "pem/file_contents_hint.h"
#include "pem/lost_text.h"
#include "pem/pem.h"
#include "pem/utf16_text.h"
#include "pkcs12/pkcs12.h"
#include "platform/platform.h"
#include "x509/certificate.h"

namespace convert {
namespace {

constexpr char kKeyMismatch[] = "pkcs12: private key does not match the certificate's public key";
constexpr char kOutOfMemory[] = "out of memory";
constexpr char kUnexpectedFailure[] = "unexpected failure";

// An input file as PEM decoding reads it: its bytes, or, for a UTF-16 text
// file, that text as UTF-8. Either buffer is wiped when dropped.
struct PemInput {
  SecureBytes text;
  bool fromUtf16;
};

// The identities of the input files read so far, which the output must
// not be.
using Inputs = std::vector<platform::FileIdentity>;

PemInput readPemInput(const std::string& path, Inputs& inputs) {
  SecureBytes file = platform::readWholeFile(path, &inputs);
  if (std::optional<SecureBytes> utf8 = pem::utf8FromUtf16(file, path)) {
    return {std::move(*utf8), true};
  }
  return {std::move(file), false};
}

// Reads block with read. When that fails and the field does not take the
// block's type, the text goes on to say which file it was and what its
// block holds: a combined file with the key first, or files picked in the
// wrong fields, would otherwise show only a DER decoder's text. A block
// that does not begin the file is named by the line of its BEGIN line
// (blockStart, its offset in text), counted only on failure.
template <typename Read>
auto readBlockFor(pem::BlockUse use, const std::string& path, const pem::PemBlock& block,
                  ByteView text, std::optional<size_t> blockStart, const Read& read)
    -> decltype(read()) {
  try {
    return read();
  } catch (const ConversionError& e) {
    const std::optional<size_t> line =
        blockStart ? std::optional(pem::lineNumberAt(text, *blockStart)) : std::nullopt;
    const std::string what = pem::wrongBlockText(path, block.type, use, line);
    if (what.empty()) {
      throw;
    }
    throw ConversionError(e.what() + what);
  }
}

// The leaf: the first block of the certificate file, whatever its type.
x509::Certificate readLeafCertificate(const std::string& certPath, Inputs& inputs) {
  const PemInput file = readPemInput(certPath, inputs);
  const std::optional<pem::PemSearchResult> first = pem::nextPEMBlock(file.text);
  if (!first) {
    throw ConversionError(pem::noPemBlockText(certPath, file.text, file.fromUtf16));
  }
  return readBlockFor(pem::BlockUse::kCertificate, certPath, first->block, file.text, std::nullopt,
                      [&] { return x509::parseCertificate(first->block.bytes); });
}

keys::PrivateKey readPrivateKey(const std::string& keyPath, const std::string& password,
                                Inputs& inputs) {
  const PemInput file = readPemInput(keyPath, inputs);
  const std::optional<pem::PemBlock> block = keys::firstKeyBlock(file.text);
  if (!block) {
    throw ConversionError(keys::noKeyBlockText(keyPath, file.text, file.fromUtf16));
  }
  // Encrypted keys are opened with the password's UTF-8 bytes; the markers
  // are searched in the text.
  return readBlockFor(pem::BlockUse::kPrivateKey, keyPath, *block, file.text, std::nullopt,
                      [&] { return keys::dispatchKey(file.text, *block, asBytes(password)); });
}

// Every block of the CA file in order. An empty file, or text without a
// block, gives none. No certificate of the file may be lost in silence: a
// file without a block that is no text file (a DER certificate or chain, a
// PKCS#12 file, UTF-16 text without its mark) is refused as a certificate
// file would be, and so is one that holds, outside its blocks, binary data
// or a BEGIN line that began no block.
std::vector<x509::Certificate> readCaCertificates(const std::string& caPath, Inputs& inputs) {
  const PemInput file = readPemInput(caPath, inputs);
  std::vector<x509::Certificate> certificates;
  ByteView rest = file.text;
  while (std::optional<pem::PemSearchResult> found = pem::nextPEMBlock(rest)) {
    pem::requireNothingLost(caPath, file.text, found->passedOver);
    std::optional<size_t> blockStart;
    if (!certificates.empty()) {
      blockStart = static_cast<size_t>(found->passedOver.data() + found->passedOver.size() -
                                       file.text.data());
    }
    certificates.push_back(
        readBlockFor(pem::BlockUse::kCertificate, caPath, found->block, file.text, blockStart,
                     [&] { return x509::parseCertificate(found->block.bytes); }));
    rest = found->rest;
  }
  if (certificates.empty() && pem::isRecognisablyNotText(file.text, file.fromUtf16)) {
    throw ConversionError(pem::noPemBlockText(caPath, file.text, file.fromUtf16));
  }
  pem::requireNothingLost(caPath, file.text, rest);
  return certificates;
}

// A PKCS#12 file whose key does not belong to its certificate is refused
// by every consumer only later, when it is used; refuse it here.
void checkKeyMatchesCertificate(const keys::PrivateKey& key, const x509::Certificate& leaf) {
  if (!keyMatchesPublicKey(key, leaf.publicKey)) {
    throw ConversionError(kKeyMismatch);
  }
}

void runConversion(const std::string& certPath, const std::string& keyPath,
                   const std::optional<std::string>& caPath, const std::string& p12Path,
                   const std::string& password, const ExportOptions& options) {
  // Without OpenSSL's legacy provider no file of this profile can be
  // written: say so before reading anything.
  crypto::requireCipherProviders();
  Inputs inputs;
  const x509::Certificate leaf = readLeafCertificate(certPath, inputs);
  const keys::PrivateKey key = readPrivateKey(keyPath, password, inputs);
  const std::vector<x509::Certificate> caCertificates =
      caPath ? readCaCertificates(*caPath, inputs) : std::vector<x509::Certificate>{};
  checkKeyMatchesCertificate(key, leaf);
  const Bytes p12 = pkcs12::encodeP12(platform::secureRandom, key, leaf, caCertificates, password,
                                      {options.friendlyName, options.cspName});
  platform::replaceFile(p12Path, p12, inputs);
}

}  // namespace

void convertPEMtoP12(const std::string& certPath, const std::string& keyPath,
                     const std::string& caPath, const std::string& p12Path,
                     const std::string& password) {
  convertPEMtoP12(certPath, keyPath, std::optional(caPath), p12Path, password, ExportOptions{});
}

void convertPEMtoP12(const std::string& certPath, const std::string& keyPath,
                     const std::optional<std::string>& caPath, const std::string& p12Path,
                     const std::string& password, const ExportOptions& options) {
  // Whatever fails below, the caller sees one ConversionError.
  try {
    runConversion(certPath, keyPath, caPath, p12Path, password, options);
  } catch (const ConversionError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw ConversionError(kOutOfMemory);
  } catch (const std::exception& e) {
    throw ConversionError(e.what());
  } catch (...) {
    throw ConversionError(kUnexpectedFailure);
  }
}

std::string cryptoLibraryVersion() { return crypto::libraryVersion(); }

std::string systemErrorText(int code) { return platform::systemErrorText(code); }

}  // namespace convert

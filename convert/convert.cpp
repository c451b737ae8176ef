// convertPEMtoP12: the pipeline from the three PEM files to the PKCS#12
// file, and the checks between its steps (what each input file holds, told
// by input::explain, and a key that does not belong to the certificate).
#include "convert.h"

#include <exception>
#include <optional>
#include <new>
#include <string>
#include <vector>

#include "crypto/cipher.h"
#include "crypto/library_version.h"
#include "key_match.h"
#include "input/explain.h"
#include "keys/key_dispatch.h"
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

// The identities of the input files read so far, which the output must
// not be.
using Inputs = std::vector<platform::FileIdentity>;

// An input file as PEM decoding reads it: its bytes, or, for a UTF-16 text
// file, that text as UTF-8. Either buffer is wiped when dropped.
input::InputFile readInputFile(input::Field field, const std::string& path, Inputs& inputs) {
  SecureBytes file = platform::readWholeFile(path, &inputs);
  if (std::optional<SecureBytes> utf8 = pem::utf8FromUtf16(file, path)) {
    return {field, path, std::move(*utf8), true};
  }
  return {field, path, std::move(file), false};
}

// Throws the text explain() gives for what was found in file, if any.
void refuseIfExplained(const input::InputFile& file, const input::Finding& finding) {
  if (std::optional<std::string> text = input::explain(file, finding)) {
    throw ConversionError(*text);
  }
}

// For a finding that its field never takes.
[[noreturn]] void refuse(const input::InputFile& file, const input::Finding& finding) {
  throw ConversionError(input::explain(file, finding).value());
}

// The offset in file of the BEGIN line of a block that the search found
// after passing over passedOver.
size_t blockOffset(const input::InputFile& file, ByteView passedOver) {
  return static_cast<size_t>(passedOver.data() + passedOver.size() - file.text.data());
}

// Reads the index-th block of file that its field uses with read; a
// failure's text is the one explain() gives (the reader's, with what the
// block is where its field does not take it).
template <typename Read>
auto readBlock(const input::InputFile& file, const pem::PemBlock& block, size_t index,
               std::optional<size_t> offset, const Read& read) -> decltype(read()) {
  try {
    return read();
  } catch (const ConversionError& e) {
    refuse(file, input::BlockFailed{block, index, offset, e.what()});
  }
}

// The leaf: the first block of the certificate file, whatever its type;
// nothing before it may hold what would have been the leaf.
x509::Certificate readLeafCertificate(const std::string& certPath, Inputs& inputs) {
  const input::InputFile file = readInputFile(input::Field::kCertificate, certPath, inputs);
  const std::optional<pem::PemSearchResult> first = pem::nextPEMBlock(file.pemText());
  if (!first) {
    refuse(file, input::NoBlock{});
  }
  refuseIfExplained(file, input::PassedOver{first->passedOver});
  return readBlock(file, first->block, 0, std::nullopt,
                   [&] { return x509::parseCertificate(first->block.bytes); });
}

keys::PrivateKey readPrivateKey(const std::string& keyPath, const std::string& password,
                                Inputs& inputs) {
  const input::InputFile file = readInputFile(input::Field::kPrivateKey, keyPath, inputs);
  const std::optional<pem::PemBlock> block = keys::firstKeyBlock(file.pemText());
  if (!block) {
    refuse(file, input::NoBlock{});
  }
  // Encrypted keys are opened with the password's UTF-8 bytes; the markers
  // are searched in the text.
  return readBlock(file, *block, 0, std::nullopt,
                   [&] { return keys::dispatchKey(file.pemText(), *block, asBytes(password)); });
}

// Every block of the CA file in order. An empty file, or text without a
// block, gives none; nothing else that would lose a certificate in silence
// is taken (see input::explain).
std::vector<x509::Certificate> readCaCertificates(const std::string& caPath, Inputs& inputs) {
  const input::InputFile file = readInputFile(input::Field::kCaCertificates, caPath, inputs);
  std::vector<x509::Certificate> certificates;
  ByteView rest = file.pemText();
  while (std::optional<pem::PemSearchResult> found = pem::nextPEMBlock(rest)) {
    refuseIfExplained(file, input::PassedOver{found->passedOver});
    certificates.push_back(
        readBlock(file, found->block, certificates.size(), blockOffset(file, found->passedOver),
                  [&] { return x509::parseCaCertificate(found->block.bytes); }));
    rest = found->rest;
  }
  if (certificates.empty()) {
    refuseIfExplained(file, input::NoBlock{});
  }
  refuseIfExplained(file, input::PassedOver{rest});
  return certificates;
}

// A PKCS#12 file whose key does not belong to its certificate is refused
// by every consumer only later, when it is used; refuse it here.
void checkKeyMatchesCertificate(const keys::PrivateKey& key, const x509::Certificate& leaf) {
  if (!keyMatchesPublicKey(key, leaf.publicKey)) {
    throw ConversionError(kKeyMismatch);
  }
}

std::string runConversion(const std::string& certPath, const std::string& keyPath,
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
  return platform::replaceFile(p12Path, p12, inputs);
}

}  // namespace

std::string convertPEMtoP12(const std::string& certPath, const std::string& keyPath,
                            const std::string& caPath, const std::string& p12Path,
                            const std::string& password) {
  return convertPEMtoP12(certPath, keyPath, std::optional(caPath), p12Path, password, ExportOptions{});
}

std::string convertPEMtoP12(const std::string& certPath, const std::string& keyPath,
                            const std::optional<std::string>& caPath, const std::string& p12Path,
                            const std::string& password, const ExportOptions& options) {
  // Whatever fails below, the caller sees one ConversionError.
  try {
    return runConversion(certPath, keyPath, caPath, p12Path, password, options);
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

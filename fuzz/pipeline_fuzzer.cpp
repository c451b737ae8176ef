// The whole conversion: the input is split into a certificate file, a key
// file, a CA file and a password, written to a private folder, and converted.
// A success must yield a PFX that the strict DER reader accepts throughout.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"

namespace {

const std::filesystem::path& workDir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "pfxpack-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    return std::filesystem::path(pattern);
  }();
  return dir;
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string password = provider.ConsumeRandomLengthString(32);
  const std::string cert = provider.ConsumeRandomLengthString(8192);
  const std::string key = provider.ConsumeRandomLengthString(8192);
  const std::string ca = provider.ConsumeRemainingBytesAsString();

  const std::filesystem::path dir = workDir();
  writeFile(dir / "cert.pem", cert);
  writeFile(dir / "key.pem", key);
  writeFile(dir / "ca.pem", ca);
  const std::filesystem::path out = dir / "out.p12";
  std::filesystem::remove(out);

  fuzz_support::expectCleanOutcome([&] {
    convert::convertPEMtoP12((dir / "cert.pem").string(), (dir / "key.pem").string(),
                             (dir / "ca.pem").string(), out.string(), password);
    std::ifstream in(out, std::ios::binary);
    const std::vector<uint8_t> pfx((std::istreambuf_iterator<char>(in)), {});
    fuzz_support::requireDer(pfx);
    if (pfx.empty()) {
      std::abort();
    }
  });
  // A failed conversion leaves nothing behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "cert.pem" && name != "key.pem" && name != "ca.pem" && name != "out.p12") {
      std::abort();
    }
  }
  return 0;
}

// pfxpack-cli: packages a certificate, its private key and the issuing CA
// chain (PEM files) into one password-protected PKCS#12 file, from the
// command line, with the conversion of the pfxpack window.
#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "run.h"

#ifdef _WIN32
// Windows hands the arguments over as UTF-16 (-municode), whatever the
// console's code page, so that any path can be named.
extern "C" int wmain(int argc, wchar_t** argv) {
  cli::host::prepareStandardStreams();
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    std::optional<std::string> utf8 = cli::host::utf8FromUtf16(argv[i]);
    if (!utf8) {
      return cli::refuseCommandLine("argument #" + std::to_string(i) +
                                    " holds a lone UTF-16 surrogate, which no file name can");
    }
    arguments.push_back(std::move(*utf8));
  }
  return cli::run(arguments);
}
#else
int main(int argc, char** argv) {
  cli::host::prepareStandardStreams();
  return cli::run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
#endif

#include "command_line.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace cli {

// The synopsis, which both texts begin with.
#define PFXPACK_CLI_SYNOPSIS                                           \
  "usage: pfxpack-cli --cert FILE --key FILE [--ca FILE] --out FILE\n" \
  "                   [--password-file FILE | --password-env NAME]\n"  \
  "                   [--name TEXT] [--csp NAME]\n"

const char kUsageText[] = PFXPACK_CLI_SYNOPSIS "Try 'pfxpack-cli --help' for more.\n";

const char kHelpText[] = PFXPACK_CLI_SYNOPSIS
    "\n"
    "Packages a certificate, its private key and the CA certificates, each a\n"
    "PEM file, into one password-protected PKCS#12 file: certificates under\n"
    "RC2-40, the key under triple DES, an HMAC-SHA1 MAC.\n"
    "\n"
    "  --cert FILE           the certificate: the first PEM block of FILE\n"
    "  --key FILE            its private key; an encrypted key is opened with\n"
    "                        the password\n"
    "  --ca FILE             the CA certificates: every PEM block of FILE;\n"
    "                        without --ca the file holds none\n"
    "  --out FILE            the PKCS#12 file, replaced only once complete\n"
    "  --name TEXT           a friendly name on the certificate and the key\n"
    "  --csp NAME            the Microsoft CSP name on the key\n"
    "\n"
    "The password, from one of:\n"
    "  --password-file FILE  the first line of FILE without its line end (LF\n"
    "                        or CR LF); FILE \"-\" is standard input. A line\n"
    "                        end alone gives the empty password; an empty\n"
    "                        file gives none\n"
    "  --password-env NAME   the environment variable NAME, which must not\n"
    "                        be empty\n"
    "  (neither)             asked twice on the terminal, without echo\n"
    "No option takes the password itself: the command line is visible to\n"
    "every user of the machine.\n"
    "\n"
    "  -h, --help            show this text\n"
    "  --version             show the version and the OpenSSL it runs on\n"
    "\n"
    "Nothing is printed on success. Exit status: 0 when the file is written;\n"
    "1 when the export fails (the reason on standard error, and an earlier\n"
    "file at the output path stays as it was); 2 for a wrong command line.\n";

#undef PFXPACK_CLI_SYNOPSIS

namespace {

enum class Slot { cert, key, ca, out, passwordFile, passwordEnv, name, csp, count };

struct ValueOption {
  std::string_view name;
  Slot slot;
  // What its value is, for the text of an empty one.
  std::string_view value;
};

constexpr ValueOption kValueOptions[] = {
    {"--cert", Slot::cert, "path"},
    {"--key", Slot::key, "path"},
    {"--ca", Slot::ca, "path"},
    {"--out", Slot::out, "path"},
    {"--password-file", Slot::passwordFile, "path"},
    {"--password-env", Slot::passwordEnv, "variable name"},
    {"--name", Slot::name, "name"},
    {"--csp", Slot::csp, "CSP name"},
};

const ValueOption* findValueOption(std::string_view name) {
  for (const ValueOption& option : kValueOptions) {
    if (option.name == name) {
      return &option;
    }
  }
  return nullptr;
}

[[noreturn]] void refuse(const std::string& text) { throw UsageError(text); }

void require(const std::optional<std::string>& value, std::string_view option,
             std::string_view what) {
  if (!value) {
    refuse("missing " + std::string(option) + " " + std::string(what));
  }
}

}  // namespace

Options parseCommandLine(const std::vector<std::string>& arguments) {
  std::array<std::optional<std::string>, static_cast<size_t>(Slot::count)> given;
  const auto at = [&](Slot slot) -> std::optional<std::string>& {
    return given[static_cast<size_t>(slot)];
  };
  Options options;

  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      options.action = Options::Action::help;
      return options;
    }
    if (argument == "--version") {
      options.action = Options::Action::version;
      return options;
    }
    // Everything is an option. A stray word may be a password typed where
    // it does not belong, so it is counted, not shown.
    if (argument.size() < 2 || argument[0] != '-') {
      refuse("unexpected argument #" + std::to_string(i + 1) +
             ": every argument is an option or an option's value");
    }
    // Only the name before "=" is ever repeated in a text. A single dash
    // names one letter, and what follows it (-pPASSWORD) is not shown.
    const size_t equals = argument.find('=');
    const bool longForm = argument[1] == '-';
    const std::string_view name =
        std::string_view(argument).substr(0, longForm ? equals : std::min<size_t>(equals, 2));
    if (name == "--password" || name == "--pass" || name == "-p") {
      refuse(std::string(name) +
             " does not exist: a password on the command line is visible to every user; "
             "use --password-file FILE or --password-env NAME");
    }
    const ValueOption* const option = findValueOption(name);
    if (option == nullptr) {
      refuse("unknown option " + std::string(name));
    }
    std::string value;
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      refuse(std::string(name) + " needs a value");
    }
    if (value.empty()) {
      refuse(std::string(name) + ": the " + std::string(option->value) + " is empty");
    }
    std::optional<std::string>& slot = at(option->slot);
    if (slot) {
      refuse(std::string(name) + " is given twice");
    }
    slot = std::move(value);
  }

  std::optional<std::string>& cert = at(Slot::cert);
  std::optional<std::string>& key = at(Slot::key);
  std::optional<std::string>& out = at(Slot::out);
  std::optional<std::string>& passwordFile = at(Slot::passwordFile);
  std::optional<std::string>& passwordEnv = at(Slot::passwordEnv);

  require(cert, "--cert", "FILE");
  require(key, "--key", "FILE");
  require(out, "--out", "FILE");
  // PKCS#12 is binary, and a terminal or a pipe is no place to keep it.
  if (*out == "-") {
    refuse(
        "--out -: a PKCS#12 file is binary and is not written to standard output; "
        "name a file");
  }
  if (passwordFile && passwordEnv) {
    refuse("--password-file and --password-env: give one password source");
  }
  if (passwordEnv && passwordEnv->find('=') != std::string::npos) {
    refuse("--password-env: a variable name cannot hold \"=\"");
  }
  options.certPath = std::move(*cert);
  options.keyPath = std::move(*key);
  options.outPath = std::move(*out);
  options.caPath = std::move(at(Slot::ca));
  options.friendlyName = std::move(at(Slot::name));
  options.cspName = std::move(at(Slot::csp));
  if (passwordFile) {
    options.password = {PasswordSource::Kind::file, std::move(*passwordFile)};
  } else if (passwordEnv) {
    options.password = {PasswordSource::Kind::environment, std::move(*passwordEnv)};
  }
  return options;
}

}  // namespace cli

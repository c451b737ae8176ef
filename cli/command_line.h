// The command line of pfxpack-cli: what it asks for, read from the
// arguments alone (no file is opened and no variable read here).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

// Where the password comes from. None of them is the command line itself,
// which every user of the machine can read in the process list.
struct PasswordSource {
  enum class Kind {
    // Asked twice on the terminal, without echo.
    prompt,
    // The first line of a file; the path "-" is standard input.
    file,
    // An environment variable; its name is in `name`.
    environment,
  };
  Kind kind = Kind::prompt;
  std::string name;
};

struct Options {
  enum class Action { convert, help, version };
  Action action = Action::convert;

  // Paths as given, UTF-8; never empty.
  std::string certPath;
  std::string keyPath;
  // Without --ca, the output holds no CA certificate.
  std::optional<std::string> caPath;
  std::string outPath;
  PasswordSource password;
  // Attributes beyond the fixed profile, written only when asked for.
  std::optional<std::string> friendlyName;
  std::optional<std::string> cspName;
};

// A command line that cannot be run as it stands; what() says why, in one
// line, and never repeats an argument that might be a secret.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the arguments after the program's name. Each option takes its
// value as the next argument or after "=" (--cert FILE, --cert=FILE), and
// may be given once. --help and --version end the reading where they
// stand. Throws UsageError.
Options parseCommandLine(const std::vector<std::string>& arguments);

// The short reminder shown under a usage error, and the text of --help.
extern const char kUsageText[];
extern const char kHelpText[];

}  // namespace cli

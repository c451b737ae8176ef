// The password of an export, from the one source the command line names:
// the first line of a file or of standard input, an environment variable,
// or the terminal.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include "command_line.h"
#include "convert.h"

namespace cli {

// A failure before the conversion runs (a password that cannot be had);
// what() is the text shown, as a ConversionError's is.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The password's UTF-8 bytes in a string, as convertPEMtoP12 takes it,
// wiped (its whole capacity) when dropped. It is filled in place and never
// moved or copied, so that no copy is left behind unwiped.
class Password {
 public:
  Password() = default;
  ~Password() { wipe(); }
  Password(const Password&) = delete;
  Password& operator=(const Password&) = delete;

  const std::string& text() const { return text_; }
  void assign(const convert::SecureBytes& bytes);
  void wipe();

 private:
  std::string text_;
};

// Far longer than any password; a longer first line (a file of another
// kind, /dev/zero) is refused.
inline constexpr size_t kMaxPasswordBytes = 4096;

// The window's texts for the two questions and a mismatch; at the
// terminal each question ends in ": ".
extern const char kPasswordPrompt[];
extern const char kConfirmPrompt[];
extern const char kMismatchText[];

// Fills password from source. An empty password comes only from a line
// end alone (a file or standard input whose first line is empty) or from
// two empty answers at the terminal; an empty file or standard input, and
// an empty environment variable, are refused, as what a failed command
// before this one most likely left. From a file, a UTF-8 byte order mark
// and one CR before the line end are dropped. Throws Failure, or
// UsageError when no source is named and standard input is no terminal.
void readPassword(const PasswordSource& source, Password& password);

}  // namespace cli

// A path as one word of a command line that an operator pastes into a
// shell: left as it is where the shell reads it so, else quoted for that
// shell. Both are pure functions of the text, built on every host.
#pragma once

#include <string>

namespace convert::pem {

// For a POSIX shell (sh, bash, zsh): unquoted when every character is a
// letter, a digit or one of / . _ - + : @ % , = (and ~ after the first
// character); otherwise in single quotes, each ' written as '\'' (the
// form of shlex.quote and printf %q). Nothing inside single quotes is
// special: $(), backticks, \, " and bash's history expansion (!) stay
// text.
std::string posixShellWord(const std::string& path);

// For PowerShell (Windows PowerShell 5.1 and PowerShell 7): unquoted when
// every character is a letter, a digit or one of \ / . _ - + : % = (and ~
// and @ after the first character); otherwise in single quotes, each
// single quotation mark doubled. PowerShell takes the typographic ones
// (U+2018 to U+201B) for ' as well, so they are doubled too.
std::string powerShellWord(const std::string& path);

}  // namespace convert::pem

// What pfxpack-cli asks of the system beyond the conversion: the standard
// streams, the terminal, files and the environment. host_linux.cpp and
// host_win.cpp each provide these calls; what a failure means, and its
// text, is said once by their callers unless told here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert.h"

namespace cli::host {

// Done first of all. On Linux, a standard stream that the program was
// started without (closed descriptors 0, 1 or 2) is opened on /dev/null,
// so that no file opened later takes its number and receives what was
// meant for that stream; and SIGPIPE and SIGXFSZ are ignored, so that a
// write to a closed pipe or past the file size limit fails with a code
// instead of ending the program.
void prepareStandardStreams();

// Standard input was closed when the program started.
bool inputWasClosed();

// Standard input is a terminal (a console on Windows) at which the
// password can be asked.
bool inputIsTerminal();

enum class Stream { output, error };
// Writes UTF-8 text whole; false when the system refused it. On Windows a
// console receives the text as UTF-16 (WriteConsoleW), so that every
// character shows whatever the console's code page; a file or a pipe
// receives the UTF-8 bytes.
bool write(Stream stream, std::string_view text);

// How one read of a line ended.
struct LineRead {
  enum class End {
    // A line end (LF) was read; it is not part of the line.
    lineEnd,
    // The input ended first; the line holds what came before.
    inputEnd,
    // The line grew beyond the limit given; reading stopped there.
    tooLong,
    // The system failed; failure holds the whole text
    // ("read <what>: <system text>", "open <path>: <system text>").
    failed,
  };
  End end = End::lineEnd;
  std::string failure;
};

// Reads the first line of the file at path (UTF-8), or of standard input
// for "-", into line; no more than limit bytes. Nothing after the first
// line end is read.
LineRead readFirstLine(const std::string& path, convert::SecureBytes& line, size_t limit);

// Asks at the terminal: writes prompt to standard error, reads one line
// from standard input without echo (as UTF-8), and ends the line on the
// screen. The terminal's echo is restored on every way out, an interrupt
// (Ctrl+C) included.
LineRead readHiddenLine(std::string_view prompt, convert::SecureBytes& line, size_t limit);

// The value of an environment variable as UTF-8, or nothing when it is
// not set. On Windows, failure is set when the value is no valid UTF-16.
std::optional<convert::SecureBytes> environmentVariable(const std::string& name,
                                                        std::string& failure);

#ifdef _WIN32
// A command-line argument as Windows gives it (UTF-16) in UTF-8, or
// nothing when it holds a lone surrogate, which no UTF-8 can say.
std::optional<std::string> utf8FromUtf16(const wchar_t* text);
#endif

}  // namespace cli::host

// pfxpack-cli from its arguments to its exit status.
#pragma once

#include <string>
#include <vector>

namespace cli {

// Exit statuses: the file was written (or --help, --version shown); the
// export failed; the command line is wrong.
inline constexpr int kExitWritten = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Runs the program on the arguments that follow its name (UTF-8). Prints
// nothing on success; a failure is one line on standard error,
// "pfxpack-cli: " and the text, followed by the usage text for a wrong
// command line.
int run(const std::vector<std::string>& arguments);

// Refuses the command line for reason, as run does: the text and the
// usage on standard error; returns kExitUsage.
int refuseCommandLine(const std::string& reason);

}  // namespace cli

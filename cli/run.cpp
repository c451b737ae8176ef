#include "run.h"

#include <exception>
#include <new>
#include <string>

#include "command_line.h"
#include "convert.h"
#include "host.h"
#include "password.h"

namespace cli {
namespace {

constexpr char kPrefix[] = "pfxpack-cli: ";

// A failure reaches standard error when it can; when it cannot (a closed
// pipe, a full disk), the exit status still tells.
void report(const std::string& text) { host::write(host::Stream::error, kPrefix + text + "\n"); }

int show(const std::string& text) {
  return host::write(host::Stream::output, text) ? kExitWritten : kExitFailed;
}

void exportFile(const Options& options, const Password& password) {
  convert::ExportOptions extras;
  extras.friendlyName = options.friendlyName;
  extras.cspName = options.cspName;
  convert::convertPEMtoP12(options.certPath, options.keyPath, options.caPath, options.outPath,
                           password.text(), extras);
}

int runOptions(const Options& options) {
  switch (options.action) {
    case Options::Action::help:
      return show(kHelpText);
    case Options::Action::version:
      return show("pfxpack-cli " PFXPACK_VERSION "\n" + convert::cryptoLibraryVersion() + "\n");
    case Options::Action::convert:
      break;
  }
  Password password;
  readPassword(options.password, password);
  exportFile(options, password);
  return kExitWritten;
}

}  // namespace

int run(const std::vector<std::string>& arguments) {
  try {
    return runOptions(parseCommandLine(arguments));
  } catch (const UsageError& e) {
    return refuseCommandLine(e.what());
  } catch (const std::bad_alloc&) {
    report("out of memory");
  } catch (const std::exception& e) {
    // ConversionError and Failure: the text as it stands.
    report(e.what());
  }
  return kExitFailed;
}

int refuseCommandLine(const std::string& reason) {
  report(reason);
  host::write(host::Stream::error, kUsageText);
  return kExitUsage;
}

}  // namespace cli

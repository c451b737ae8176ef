// The command line read into options, and every way it is refused.
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cli::Options;
using cli::parseCommandLine;
using cli::PasswordSource;
using cli::UsageError;
using Args = std::vector<std::string>;

const Args kBase = {"--cert", "c.pem", "--key", "k.pem", "--out", "o.p12"};

Args with(std::initializer_list<std::string> more) {
  Args args = kBase;
  args.insert(args.end(), more);
  return args;
}

std::string refusal(const Args& args) {
  try {
    parseCommandLine(args);
  } catch (const UsageError& e) {
    return e.what();
  }
  return "accepted";
}

TEST(CommandLine, ReadsEachOptionInBothForms) {
  const Options spaced = parseCommandLine(
      {"--out", "o.p12", "--ca", "ca.pem", "--key", "k.pem", "--cert", "c.pem", "--password-file",
       "-", "--name", "www", "--csp", "Microsoft Enhanced Cryptographic Provider v1.0"});
  const Options joined = parseCommandLine({"--out=o.p12", "--ca=ca.pem", "--key=k.pem",
                                           "--cert=c.pem", "--password-file=-", "--name=www",
                                           "--csp=Microsoft Enhanced Cryptographic Provider v1.0"});
  for (const Options& options : {spaced, joined}) {
    EXPECT_EQ(options.action, Options::Action::convert);
    EXPECT_EQ(options.certPath, "c.pem");
    EXPECT_EQ(options.keyPath, "k.pem");
    EXPECT_EQ(options.caPath, "ca.pem");
    EXPECT_EQ(options.outPath, "o.p12");
    EXPECT_EQ(options.password.kind, PasswordSource::Kind::file);
    EXPECT_EQ(options.password.name, "-");
    EXPECT_EQ(options.friendlyName, "www");
    EXPECT_EQ(options.cspName, "Microsoft Enhanced Cryptographic Provider v1.0");
  }
}

TEST(CommandLine, TakesValuesAsTheyStand) {
  // A value may start with "-" or hold "=" and blanks; only the first "="
  // of an option splits it.
  const Options options = parseCommandLine(
      {"--cert", "--key", "--key", " k=1.pem ", "--out=a=b", "--password-env", "PFX_PASS"});
  EXPECT_EQ(options.certPath, "--key");
  EXPECT_EQ(options.keyPath, " k=1.pem ");
  EXPECT_EQ(options.outPath, "a=b");
  EXPECT_FALSE(options.caPath);
  EXPECT_FALSE(options.friendlyName);
  EXPECT_FALSE(options.cspName);
  EXPECT_EQ(options.password.kind, PasswordSource::Kind::environment);
  EXPECT_EQ(options.password.name, "PFX_PASS");
  EXPECT_EQ(parseCommandLine(kBase).password.kind, PasswordSource::Kind::prompt);
}

TEST(CommandLine, HelpAndVersionStopTheReading) {
  EXPECT_EQ(parseCommandLine({"--help"}).action, Options::Action::help);
  EXPECT_EQ(parseCommandLine({"-h", "--bogus"}).action, Options::Action::help);
  EXPECT_EQ(parseCommandLine({"--version", "--cert"}).action, Options::Action::version);
  EXPECT_EQ(parseCommandLine(with({"--help"})).action, Options::Action::help);
  // An error before them is still an error.
  EXPECT_EQ(refusal({"--bogus", "--help"}), "unknown option --bogus");
}

TEST(CommandLine, RefusesWhatCannotRun) {
  struct Case {
    Args args;
    std::string text;
  };
  const Case cases[] = {
      {{}, "missing --cert FILE"},
      {{"--cert", "c.pem", "--out", "o.p12"}, "missing --key FILE"},
      {{"--cert", "c.pem", "--key", "k.pem"}, "missing --out FILE"},
      {with({"--ca"}), "--ca needs a value"},
      {with({"--cert", "d.pem"}), "--cert is given twice"},
      {with({"--out=o.p12"}), "--out is given twice"},
      {with({"--ca", "a.pem", "--ca=a.pem"}), "--ca is given twice"},
      {with({"--ca", ""}), "--ca: the path is empty"},
      {{"--cert=", "--key", "k.pem", "--out", "o.p12"}, "--cert: the path is empty"},
      {with({"--password-file", ""}), "--password-file: the path is empty"},
      {with({"--password-env="}), "--password-env: the variable name is empty"},
      {with({"--name", ""}), "--name: the name is empty"},
      {{"--cert", "c.pem", "--key", "k.pem", "--out", "-"},
       "--out -: a PKCS#12 file is binary and is not written to standard output; name a file"},
      {with({"--password-file", "pw", "--password-env", "PW"}),
       "--password-file and --password-env: give one password source"},
      {with({"--password-env", "A=B"}), "--password-env: a variable name cannot hold \"=\""},
      {with({"--bogus"}), "unknown option --bogus"},
      {with({"-x"}), "unknown option -x"},
      // GNU getopt would take a prefix of --cert for it; here a name is
      // whole or unknown.
      {with({"--cer", "c.pem"}), "unknown option --cer"},
      {with({"--CERT", "c.pem"}), "unknown option --CERT"},
      {with({"--"}), "unknown option --"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(refusal(c.args), c.text);
  }
}

// A word that may be a password never comes back in the text: neither the
// value of an unknown or refused option, nor a stray argument.
TEST(CommandLine, NeverRepeatsWhatMayBeASecret) {
  const std::string password = "hunter2-S3cret";
  const std::string refusedOption =
      " does not exist: a password on the command line is visible to every user; "
      "use --password-file FILE or --password-env NAME";
  struct Case {
    Args args;
    std::string text;
  };
  const Case cases[] = {
      {with({"--password", password}), "--password" + refusedOption},
      {with({"--password=" + password}), "--password" + refusedOption},
      {with({"--pass=" + password}), "--pass" + refusedOption},
      {with({"-p", password}), "-p" + refusedOption},
      // Glued to its letter, as mysql -pPASSWORD takes it.
      {with({"-p" + password}), "-p" + refusedOption},
      {with({"-x" + password}), "unknown option -x"},
      {with({"--passin=" + password}), "unknown option --passin"},
      {with({password}),
       "unexpected argument #7: every argument is an option or an option's value"},
      {{password, "--cert", "c.pem"},
       "unexpected argument #1: every argument is an option or an option's value"},
      {with({"-"}), "unexpected argument #7: every argument is an option or an option's value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = refusal(c.args);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(text.find(password), std::string::npos);
  }
}

}  // namespace

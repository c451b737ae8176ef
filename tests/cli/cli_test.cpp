// pfxpack-cli as a program: run in a child process with the standard
// streams, terminal and environment that each case needs; openssl reads
// what it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "convert.h"
#include "test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::entriesOf;
using testing_support::readFile;
using testing_support::run;
using testing_support::TempDir;
using testing_support::testdata;
using testing_support::writeFile;

const std::string kCert = testdata("encrypted/ec-cert.pem").string();
// Encrypted with kKeyPassword (legacy PEM encryption, DES-EDE3-CBC), so an
// export succeeds only if the password reached the conversion unchanged.
const std::string kKey = testdata("encrypted/ec-des3.pem").string();
const std::string kKeyPassword = "pfxpack-test";
const std::string kCa = testdata("x509/ca-rsa.pem").string();
const std::string kUsageStart =
    "usage: pfxpack-cli --cert FILE --key FILE [--ca FILE] --out FILE\n";

struct Launch {
  std::string program = PFXPACK_CLI;
  std::vector<std::string> args;
  enum class Input { text, closed, terminal } input = Input::text;
  std::string stdinText;
  // "NAME=VALUE" to set, "NAME" to remove.
  std::vector<std::string> environment;
  // Standard error is a pipe whose reading end is closed before the start.
  bool errorPipeClosed = false;
  bool outputPipeClosed = false;
  // At the terminal, the answers to type after each prompt appears.
  std::vector<std::string> answers;
  // Started with SIGINT ignored, as a shell starts a job in the background.
  bool interruptIgnored = false;
};

Launch launchOf(std::vector<std::string> args) {
  Launch launch;
  launch.args = std::move(args);
  return launch;
}

struct Outcome {
  int exitStatus = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;              // at the terminal: what it showed after the last answer
  bool echoAfterwards = false;  // at the terminal
  std::vector<std::string> shownBeforeAnswer;  // at the terminal
};

// What `openssl pkcs12 -legacy -nodes` prints of p12 with password (the
// certificates and the key in PEM), or "" when it refuses.
std::string opensslRead(const fs::path& p12, const std::string& password) {
  std::string output;
  const std::string command = "openssl pkcs12 -legacy -nodes -in '" + p12.string() +
                              "' -passin 'pass:" + password + "' 2>&1";
  return run(command, &output) == 0 ? output : "";
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

std::string withoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

std::vector<char*> environmentFor(const Launch& launch, std::vector<std::string>& storage) {
  for (char** e = environ; *e != nullptr; ++e) {
    storage.emplace_back(*e);
  }
  for (const std::string& change : launch.environment) {
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(storage, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    if (change.find('=') != std::string::npos) {
      storage.push_back(change);
    }
  }
  std::vector<char*> pointers;
  for (std::string& e : storage) {
    pointers.push_back(e.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

std::string readAll(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// Reads the terminal until want appears or the child closes it.
bool readUntil(int master, std::string& seen, const std::string& want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen.find(want) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) {
      continue;
    }
    char buf[512];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) {
      return false;
    }
    seen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

bool echoing(int master) {
  struct termios settings {};
  return ::tcgetattr(master, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

// Waits up to 20 s for pid to end, with its status in status; then ends
// it, so that a program that waits for an answer fails its test.
bool exitsWithin(pid_t pid, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return true;
    }
    ::usleep(10 * 1000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return false;
}

Outcome runCli(const Launch& launch) {
  std::vector<std::string> argStorage{launch.program};
  argStorage.insert(argStorage.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (std::string& a : argStorage) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> envStorage;
  std::vector<char*> envp = environmentFor(launch, envStorage);

  int in[2], out[2], err[2];
  int master = -1;
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  std::string slaveName;
  if (launch.input == Launch::Input::terminal) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    slaveName = ::ptsname(master);
  }
  if (launch.errorPipeClosed) {
    ::close(err[0]);
  }
  if (launch.outputPipeClosed) {
    ::close(out[0]);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A started program gets the default dispositions, whatever this
    // test process has.
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    std::signal(SIGINT, launch.interruptIgnored ? SIG_IGN : SIG_DFL);
    if (launch.input == Launch::Input::terminal) {
      ::setsid();
      const int slave = ::open(slaveName.c_str(), O_RDWR);  // the controlling terminal
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      ::dup2(slave, 2);
    } else {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      if (launch.input == Launch::Input::closed) {
        ::close(0);
      }
    }
    ::closefrom(3);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  Outcome outcome;
  if (launch.input == Launch::Input::terminal) {
    std::string& seen = outcome.err;
    const std::string prompts[] = {"it's password: ", "for the PKCS#12 file: "};
    for (size_t i = 0; i < launch.answers.size() && i < 2; ++i) {
      if (!readUntil(master, seen, prompts[i])) {
        ADD_FAILURE() << "no prompt \"" << prompts[i] << "\"; the terminal showed: " << seen;
        break;
      }
      // What comes after the prompt is the answer's echo, if any.
      outcome.shownBeforeAnswer.push_back(withoutCarriageReturns(seen));
      seen.clear();
      const std::string& typed = launch.answers[i];
      EXPECT_EQ(::write(master, typed.data(), typed.size()), ssize_t(typed.size()));
    }
    readUntil(master, seen, "\x01never");
    int status = 0;
    if (!exitsWithin(pid, status)) {
      ADD_FAILURE() << "still running; the terminal showed: " << seen;
    }
    outcome.echoAfterwards = echoing(master);
    ::close(master);
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return outcome;
  } else {
    if (!launch.stdinText.empty()) {
      EXPECT_EQ(::write(in[1], launch.stdinText.data(), launch.stdinText.size()),
                ssize_t(launch.stdinText.size()));
    }
  }
  ::close(in[1]);
  if (!launch.outputPipeClosed) {
    outcome.out = readAll(out[0]);
    ::close(out[0]);
  }
  if (!launch.errorPipeClosed) {
    outcome.err += readAll(err[0]);
    ::close(err[0]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    outcome.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

class CliTest : public testing::Test {
 protected:
  TempDir dir;
  fs::path out = dir / "out.p12";

  Launch exportWith(std::vector<std::string> more, const std::string& key = kKey) const {
    Launch launch;
    launch.args = {"--cert", kCert, "--key", key, "--out", out.string()};
    launch.args.insert(launch.args.end(), more.begin(), more.end());
    return launch;
  }
  fs::path passwordFile(const std::string& bytes) const {
    const fs::path p = dir / "password";
    writeFile(p, bytes);
    return p;
  }
};

TEST_F(CliTest, ExportsSilently) {
  const fs::path password = passwordFile(kKeyPassword + "\n");
  const Outcome withCa = runCli(exportWith({"--ca", kCa, "--password-file", password.string()}));
  EXPECT_EQ(withCa.exitStatus, 0);
  EXPECT_EQ(withCa.out, "");
  EXPECT_EQ(withCa.err, "");
  const std::string read = opensslRead(out, kKeyPassword);
  EXPECT_EQ(count(read, "BEGIN CERTIFICATE"), 2u) << read;
  EXPECT_EQ(count(read, "BEGIN PRIVATE KEY"), 1u) << read;
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"out.p12", "password"}));

  // Without --ca the file holds the leaf and its key alone; the earlier
  // file is replaced.
  const Outcome withoutCa = runCli(exportWith({"--password-file", password.string()}));
  EXPECT_EQ(withoutCa.exitStatus, 0);
  EXPECT_EQ(withoutCa.err, "");
  const std::string leafOnly = opensslRead(out, kKeyPassword);
  EXPECT_EQ(count(leafOnly, "BEGIN CERTIFICATE"), 1u) << leafOnly;
  EXPECT_EQ(count(leafOnly, "BEGIN PRIVATE KEY"), 1u) << leafOnly;
  EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"out.p12", "password"}));
}

// --name and --csp reach the file as openssl reads them: the friendly name
// on the certificate and the key, the CSP name on the key.
TEST_F(CliTest, WritesTheAttributesAskedFor) {
  const fs::path password = passwordFile(kKeyPassword + "\n");
  const std::string csp = "Microsoft Enhanced RSA and AES Cryptographic Provider";
  const Outcome outcome = runCli(exportWith(
      {"--password-file", password.string(), "--name", "www.example.org", "--csp", csp}));
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.err, "");
  std::string info;
  ASSERT_EQ(run("openssl pkcs12 -legacy -info -nodes -in '" + out.string() +
                    "' -passin 'pass:" + kKeyPassword + "' 2>/dev/null",
                &info),
            0);
  EXPECT_EQ(count(info, "friendlyName: www.example.org\n"), 2u) << info;
  EXPECT_EQ(count(info, "Microsoft CSP Name: " + csp + "\n"), 1u) << info;

  // The library's refusal of a name, as any other failure.
  const Outcome refused =
      runCli(exportWith({"--password-file", password.string(), "--name", "\xFF"}));
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.err, "pfxpack-cli: pkcs12: the friendly name is not valid UTF-8\n");
}

// Each source hands over its password exactly: the key opens with it, and
// openssl opens the output with it.
TEST_F(CliTest, ReadsThePasswordFromEachSource) {
  const std::string nonAsciiKey = testdata("encrypted/ec-aes256-nonascii.pem").string();
  const std::string emptyKey = testdata("encrypted/ec-legacy-empty.pem").string();
  const std::string nonAscii = "p\xC3\xA4sswörd";
  struct Case {
    const char* name;
    std::string key;
    std::string fileBytes;   // for --password-file FILE
    std::string stdinBytes;  // for --password-file -
    std::string variable;    // for --password-env
    std::string password;
  };
  const Case cases[] = {
      {"file, LF", kKey, kKeyPassword + "\n", "", "", kKeyPassword},
      {"file, CR LF and a second line", kKey, kKeyPassword + "\r\nsecond\r\n", "", "",
       kKeyPassword},
      {"file without a line end", kKey, kKeyPassword, "", "", kKeyPassword},
      {"file with a UTF-8 byte order mark", kKey, "\xEF\xBB\xBF" + kKeyPassword + "\n", "", "",
       kKeyPassword},
      {"file, non-ASCII", nonAsciiKey, nonAscii + "\n", "", "", nonAscii},
      {"file with a line end alone: the empty password", emptyKey, "\n", "", "", ""},
      {"standard input", kKey, "", kKeyPassword + "\nmore\n", "", kKeyPassword},
      {"standard input, CR LF", kKey, "", kKeyPassword + "\r\n", "", kKeyPassword},
      {"standard input, a line end alone", emptyKey, "", "\n", "", ""},
      {"environment", kKey, "", "", kKeyPassword, kKeyPassword},
      {"environment, blanks kept", nonAsciiKey, "", "", nonAscii, nonAscii},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(out);
    Launch launch;
    launch.args = {"--cert", kCert, "--key", c.key, "--out", out.string()};
    if (!c.variable.empty()) {
      launch.args.insert(launch.args.end(), {"--password-env", "PFX_PW"});
      launch.environment = {"PFX_PW=" + c.variable};
    } else if (!c.stdinBytes.empty()) {
      launch.args.insert(launch.args.end(), {"--password-file", "-"});
      launch.stdinText = c.stdinBytes;
    } else {
      launch.args.insert(launch.args.end(),
                         {"--password-file", passwordFile(c.fileBytes).string()});
    }
    const Outcome outcome = runCli(launch);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_NE(opensslRead(out, c.password), "");
  }
}

// A password that cannot be had: exit status 1, the reason, nothing
// written.
TEST_F(CliTest, RefusesAPasswordThatCannotBeHad) {
  const fs::path password = dir / "password";
  const std::string missing = (dir / "missing").string();
  const std::string noLine = " holds no password line; an empty password is a line end alone";
  struct Case {
    const char* name;
    std::vector<std::string> source;
    std::string fileBytes;
    Launch::Input input;
    std::string stdinBytes;
    std::vector<std::string> environment;
    std::string text;
  };
  const Case cases[] = {
      {"missing file",
       {"--password-file", missing},
       "",
       Launch::Input::text,
       "",
       {},
       "open " + missing + ": No such file or directory"},
      {"a folder",
       {"--password-file", dir.path().string()},
       "",
       Launch::Input::text,
       "",
       {},
       "read " + dir.path().string() + ": Is a directory"},
      {"empty file",
       {"--password-file", password.string()},
       "",
       Launch::Input::text,
       "",
       {},
       "password file " + password.string() + noLine},
      {"UTF-16 file",
       {"--password-file", password.string()},
       std::string("\xFF\xFEp\0w\0", 6),
       Launch::Input::text,
       "",
       {},
       "password file " + password.string() + " is UTF-16 text; give the password as UTF-8"},
      {"first line too long",
       {"--password-file", password.string()},
       std::string(4097, 'a'),
       Launch::Input::text,
       "",
       {},
       "the password in password file " + password.string() + " is longer than 4096 bytes"},
      {"standard input empty",
       {"--password-file", "-"},
       "",
       Launch::Input::text,
       "",
       {},
       "standard input" + noLine},
      {"UTF-16 on standard input",
       {"--password-file", "-"},
       "",
       Launch::Input::text,
       std::string("\xFF\xFEp\0w\0", 6),
       {},
       "standard input is UTF-16 text; give the password as UTF-8"},
      {"first line too long on standard input",
       {"--password-file", "-"},
       "",
       Launch::Input::text,
       std::string(4097, 'a'),
       {},
       "the password in standard input is longer than 4096 bytes"},
      {"standard input closed",
       {"--password-file", "-"},
       "",
       Launch::Input::closed,
       "",
       {},
       "read standard input: it is closed"},
      {"variable not set",
       {"--password-env", "PFX_PW"},
       "",
       Launch::Input::text,
       "",
       {"PFX_PW"},
       "environment variable PFX_PW is not set"},
      {"variable empty",
       {"--password-env", "PFX_PW"},
       "",
       Launch::Input::text,
       "",
       {"PFX_PW="},
       "environment variable PFX_PW is empty; an empty password comes only from a password file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(password, c.fileBytes);
    Launch launch = exportWith(c.source);
    launch.input = c.input;
    launch.stdinText = c.stdinBytes;
    launch.environment = c.environment;
    const Outcome outcome = runCli(launch);
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.err, "pfxpack-cli: " + c.text + "\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(fs::exists(out));
  }
}

// A wrong command line: exit status 2, the reason and the usage, nothing
// read or written.
TEST_F(CliTest, RefusesAWrongCommandLine) {
  struct Case {
    std::vector<std::string> args;
    Launch::Input input;
    std::string text;
  };
  const std::string noSource = "no password source, and standard input is ";
  const std::string useOther = ": use --password-file FILE or --password-env NAME";
  const Case cases[] = {
      {{"--password", kKeyPassword},
       Launch::Input::text,
       "--password does not exist: a password on the command line is visible to every user; "
       "use --password-file FILE or --password-env NAME"},
      {{"--password-file", "pw", "--password-file", "pw"},
       Launch::Input::text,
       "--password-file is given twice"},
      {{"--ca", ""}, Launch::Input::text, "--ca: the path is empty"},
      {{"--verbose"}, Launch::Input::text, "unknown option --verbose"},
      {{}, Launch::Input::text, noSource + "not a terminal to ask at" + useOther},
      {{}, Launch::Input::closed, noSource + "closed" + useOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Launch launch = exportWith(c.args);
    launch.input = c.input;
    const Outcome outcome = runCli(launch);
    EXPECT_EQ(outcome.exitStatus, 2);
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n') + 1), "pfxpack-cli: " + c.text + "\n");
    EXPECT_NE(outcome.err.find(kUsageStart), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(out));
  }
  const Outcome toStdout =
      runCli(launchOf({"--cert", kCert, "--key", kKey, "--out", "-", "--password-env", "PATH"}));
  EXPECT_EQ(toStdout.exitStatus, 2);
  EXPECT_EQ(toStdout.out, "");
}

// The conversion's failure reaches standard error as the window would show
// it, and the earlier file stays whole.
TEST_F(CliTest, ReportsTheConversionFailureAndKeepsTheEarlierFile) {
  const std::string earlier = "an earlier file";
  writeFile(out, earlier);
  const fs::path password = passwordFile(kKeyPassword + "\n");
  const std::string otherKey = testdata("keys/ec-p256.pem").string();
  const std::string wrongPassword = "wrong";
  struct Case {
    std::string key;
    std::string password;
  };
  for (const Case& c : {Case{otherKey, kKeyPassword}, Case{kKey, wrongPassword}}) {
    SCOPED_TRACE(c.key);
    // The text the library gives for the same inputs, found without
    // writing anything.
    std::string expected;
    try {
      convert::convertPEMtoP12(kCert, c.key, kCa, (dir / "missing" / "x.p12").string(), c.password);
    } catch (const convert::ConversionError& e) {
      expected = e.what();
    }
    ASSERT_FALSE(expected.empty()) << "the library took the input";
    ASSERT_NE(expected.rfind("open ", 0), 0u) << expected;
    writeFile(password, c.password + "\n");
    const Outcome outcome =
        runCli(exportWith({"--ca", kCa, "--password-file", password.string()}, c.key));
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.err, "pfxpack-cli: " + expected + "\n");
    const auto kept = readFile(out);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), earlier);
    EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"out.p12", "password"}));
  }
}

// At a terminal the password is asked twice, with the window's texts, and
// never shown.
TEST_F(CliTest, AsksAtTheTerminal) {
  const std::string firstPrompt =
      "Please insert a password for the PKCS#12 file\n"
      "If the private key is encrypted, please insert it's password: ";
  const std::string secondPrompt = "Please confirm the password for the PKCS#12 file: ";

  Launch launch = exportWith({});
  launch.input = Launch::Input::terminal;
  launch.answers = {kKeyPassword + "\n", kKeyPassword + "\n"};
  const Outcome asked = runCli(launch);
  EXPECT_EQ(asked.exitStatus, 0);
  EXPECT_EQ(asked.shownBeforeAnswer, (std::vector<std::string>{firstPrompt, "\n" + secondPrompt}));
  // Only the line end of the answer is echoed.
  EXPECT_EQ(withoutCarriageReturns(asked.err), "\n");
  EXPECT_TRUE(asked.echoAfterwards);
  EXPECT_NE(opensslRead(out, kKeyPassword), "");

  fs::remove(out);
  launch.answers = {kKeyPassword + "\n", kKeyPassword + " \n"};
  const Outcome differ = runCli(launch);
  EXPECT_EQ(differ.exitStatus, 1);
  EXPECT_EQ(withoutCarriageReturns(differ.err), "\npfxpack-cli: The passwords do not match!\n");
  EXPECT_FALSE(fs::exists(out));

  // Ctrl+D at the first question ends the input.
  launch.answers = {"\x04"};
  const Outcome ended = runCli(launch);
  EXPECT_EQ(ended.exitStatus, 1);
  EXPECT_EQ(withoutCarriageReturns(ended.err),
            "pfxpack-cli: no password entered: standard input ended\n");
  EXPECT_TRUE(ended.echoAfterwards);

  // Ctrl+C ends the program as it would, and leaves the terminal echoing.
  launch.answers = {"\x03"};
  const Outcome interrupted = runCli(launch);
  EXPECT_EQ(interrupted.signal, SIGINT);
  EXPECT_TRUE(interrupted.echoAfterwards);
  EXPECT_FALSE(fs::exists(out));

  // Started to ignore Ctrl+C, the program goes on asking.
  launch.interruptIgnored = true;
  launch.answers = {"\x03" + kKeyPassword + "\n", kKeyPassword + "\n"};
  const Outcome ignored = runCli(launch);
  EXPECT_EQ(ignored.exitStatus, 0) << ignored.err;
  EXPECT_TRUE(ignored.echoAfterwards);
  EXPECT_NE(opensslRead(out, kKeyPassword), "");
}

// Where echo cannot be turned off, nothing is asked: the answer would
// be shown as it is typed.
TEST_F(CliTest, DoesNotAskWhereTypingWouldShow) {
  Launch launch = exportWith({});
  launch.program = PFXPACK_CLI_TERMINAL_REFUSES;
  launch.input = Launch::Input::terminal;
  const Outcome refused = runCli(launch);
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(withoutCarriageReturns(refused.err),
            "pfxpack-cli: hide typing on the terminal: Input/output error\n");
  EXPECT_FALSE(fs::exists(out));
}

// Waits up to 20 s for the terminal's echo to be on (or off).
bool echoBecomes(int master, bool on) {
  for (int i = 0; i < 200; ++i) {
    if (echoing(master) == on) {
      return true;
    }
    ::usleep(100 * 1000);
  }
  return false;
}

// Stopped at the question (Ctrl+Z), the program hands the terminal back
// with its echo, as the shell expects it; continued (fg), it takes the
// echo away again before the answer is typed. The program runs in a
// process group of its own under a session leader, as a shell runs a
// job, so that the terminal's stop signal stops it.
TEST_F(CliTest, StoppedAtTheQuestionTheTerminalEchoes) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slaveName = ::ptsname(master);
  int stopped[2], resume[2];
  ASSERT_EQ(::pipe(stopped), 0);
  ASSERT_EQ(::pipe(resume), 0);
  const std::string cli = PFXPACK_CLI;
  std::vector<std::string> args = {cli, "--cert", kCert, "--key", kKey, "--out", out.string()};
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  const pid_t shell = ::fork();
  if (shell == 0) {
    ::setsid();
    const int slave = ::open(slaveName.c_str(), O_RDWR);
    std::signal(SIGTTOU, SIG_IGN);
    const pid_t job = ::fork();
    if (job == 0) {
      ::setpgid(0, 0);
      ::tcsetpgrp(slave, ::getpid());
      std::signal(SIGTTOU, SIG_DFL);
      std::signal(SIGPIPE, SIG_DFL);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      ::dup2(slave, 2);
      ::closefrom(3);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::setpgid(job, job);
    ::tcsetpgrp(slave, job);
    int status = 0;
    while (::waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status)) {
      (void)!::write(stopped[1], "S", 1);
      char go = 0;
      (void)!::read(resume[0], &go, 1);
      ::tcsetpgrp(slave, job);
      ::kill(job, SIGCONT);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
  }
  ::close(stopped[1]);
  ::close(resume[0]);

  std::string seen;
  ASSERT_TRUE(readUntil(master, seen, "it's password: ")) << seen;
  EXPECT_TRUE(echoBecomes(master, false));
  // Ctrl+Z, the terminal's suspend character.
  ASSERT_EQ(::write(master, "\x1a", 1), 1);
  pollfd p{stopped[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1) << "the program did not stop";
  char mark = 0;
  ASSERT_EQ(::read(stopped[0], &mark, 1), 1);
  EXPECT_TRUE(echoing(master)) << "stopped with the terminal's echo off";
  ASSERT_EQ(::write(resume[1], "C", 1), 1);
  EXPECT_TRUE(echoBecomes(master, false)) << "continued with the terminal echoing";

  seen.clear();
  const std::string answer = kKeyPassword + "\n";
  ASSERT_EQ(::write(master, answer.data(), answer.size()), ssize_t(answer.size()));
  ASSERT_TRUE(readUntil(master, seen, "for the PKCS#12 file: ")) << seen;
  ASSERT_EQ(::write(master, answer.data(), answer.size()), ssize_t(answer.size()));
  int status = 0;
  ASSERT_EQ(::waitpid(shell, &status, 0), shell);
  readUntil(master, seen, "\x01never");
  EXPECT_EQ(seen.find(kKeyPassword), std::string::npos) << seen;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(opensslRead(out, kKeyPassword), "");
  ::close(master);
  ::close(stopped[0]);
  ::close(resume[1]);
}

// A closed pipe on standard error or output is no reason to die of
// SIGPIPE: the exit status still tells.
TEST_F(CliTest, SurvivesItsOwnFailedWrites) {
  Launch failing = exportWith({"--password-env", "PFX_PW"});
  failing.environment = {"PFX_PW"};
  failing.errorPipeClosed = true;
  const Outcome failed = runCli(failing);
  EXPECT_EQ(failed.signal, 0);
  EXPECT_EQ(failed.exitStatus, 1);

  Launch usage = failing;
  usage.args.push_back("--bogus");
  const Outcome refused = runCli(usage);
  EXPECT_EQ(refused.signal, 0);
  EXPECT_EQ(refused.exitStatus, 2);

  Launch helpToClosedPipe = launchOf({"--help"});
  helpToClosedPipe.outputPipeClosed = true;
  const Outcome help = runCli(helpToClosedPipe);
  EXPECT_EQ(help.signal, 0);
  EXPECT_EQ(help.exitStatus, 1);
}

TEST_F(CliTest, HelpAndVersion) {
  const Outcome help = runCli(launchOf({"--help"}));
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.out.rfind(kUsageStart, 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--password-env NAME"), std::string::npos);
  EXPECT_EQ(help.err, "");

  const Outcome version = runCli(launchOf({"--version"}));
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.out,
            "pfxpack-cli " PFXPACK_VERSION "\n" + convert::cryptoLibraryVersion() + "\n");
  // The OpenSSL that the program loads, in its own words.
  std::string opensslVersion;
  ASSERT_EQ(run("openssl version", &opensslVersion), 0);
  EXPECT_EQ(opensslVersion.rfind(convert::cryptoLibraryVersion(), 0), 0u) << opensslVersion;
  EXPECT_EQ(convert::cryptoLibraryVersion().rfind("OpenSSL 3.", 0), 0u);
}

// It runs where no display is: libcrypto, and no Qt library at all.
TEST(CliProgram, LinksNoQt) {
  std::string libraries;
  ASSERT_EQ(run(std::string("ldd '") + PFXPACK_CLI + "'", &libraries), 0);
  EXPECT_NE(libraries.find("libcrypto.so.3"), std::string::npos) << libraries;
  EXPECT_EQ(libraries.find("libQt"), std::string::npos) << libraries;
  EXPECT_EQ(libraries.find("libX"), std::string::npos) << libraries;
}

}  // namespace

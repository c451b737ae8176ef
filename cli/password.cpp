#include "password.h"

#include <string_view>

#include "host.h"

namespace cli {

const char kPasswordPrompt[] =
    "Please insert a password for the PKCS#12 file\n"
    "If the private key is encrypted, please insert it's password: ";
const char kConfirmPrompt[] = "Please confirm the password for the PKCS#12 file: ";
const char kMismatchText[] = "The passwords do not match!";

namespace {

using convert::SecureBytes;
using host::LineRead;

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

bool startsWith(const SecureBytes& bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::string_view(reinterpret_cast<const char*>(bytes.data()), prefix.size()) == prefix;
}

std::string tooLongText(const std::string& what) {
  return "the password in " + what + " is longer than " + std::to_string(kMaxPasswordBytes) +
         " bytes";
}

// The first line of a file or of standard input, as read.
void takeFirstLine(const std::string& what, const LineRead& read, SecureBytes& line,
                   Password& password) {
  switch (read.end) {
    case LineRead::End::failed:
      throw Failure(read.failure);
    case LineRead::End::tooLong:
      throw Failure(tooLongText(what));
    case LineRead::End::lineEnd:
    case LineRead::End::inputEnd:
      break;
  }
  if (startsWith(line, kUtf8Mark)) {
    line.erase(line.begin(), line.begin() + kUtf8Mark.size());
  }
  // Neither byte begins a character in UTF-8: these open UTF-16 text.
  if (startsWith(line, "\xFF\xFE") || startsWith(line, "\xFE\xFF")) {
    throw Failure(what + " is UTF-16 text; give the password as UTF-8");
  }
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  if (line.empty() && read.end == LineRead::End::inputEnd) {
    throw Failure(what + " holds no password line; an empty password is a line end alone");
  }
  password.assign(line);
}

void readFromFile(const std::string& path, Password& password) {
  const std::string what = path == "-" ? "standard input" : "password file " + path;
  SecureBytes line;
  const LineRead read = host::readFirstLine(path, line, kMaxPasswordBytes);
  takeFirstLine(what, read, line, password);
}

void readFromEnvironment(const std::string& name, Password& password) {
  std::string failure;
  const std::optional<SecureBytes> value = host::environmentVariable(name, failure);
  if (!failure.empty()) {
    throw Failure(failure);
  }
  if (!value) {
    throw Failure("environment variable " + name + " is not set");
  }
  if (value->empty()) {
    throw Failure("environment variable " + name +
                  " is empty; an empty password comes only from a password file");
  }
  password.assign(*value);
}

void ask(std::string_view prompt, SecureBytes& answer) {
  const LineRead read = host::readHiddenLine(prompt, answer, kMaxPasswordBytes);
  switch (read.end) {
    case LineRead::End::lineEnd:
      return;
    case LineRead::End::inputEnd:
      throw Failure("no password entered: standard input ended");
    case LineRead::End::tooLong:
      throw Failure(tooLongText("the answer"));
    case LineRead::End::failed:
      throw Failure(read.failure);
  }
}

void readFromTerminal(Password& password) {
  if (!host::inputIsTerminal()) {
    throw UsageError(std::string("no password source, and standard input is ") +
                     (host::inputWasClosed() ? "closed" : "not a terminal to ask at") +
                     ": use --password-file FILE or --password-env NAME");
  }
  SecureBytes first;
  SecureBytes second;
  ask(kPasswordPrompt, first);
  ask(kConfirmPrompt, second);
  // Exact bytes: no trimming, no case folding, no normalisation.
  if (first != second) {
    throw Failure(kMismatchText);
  }
  password.assign(first);
}

}  // namespace

void Password::assign(const SecureBytes& bytes) {
  wipe();
  text_.reserve(bytes.size());
  text_.assign(bytes.begin(), bytes.end());
}

void Password::wipe() {
  convert::secureWipe(text_.data(), text_.capacity());
  text_.clear();
}

void readPassword(const PasswordSource& source, Password& password) {
  switch (source.kind) {
    case PasswordSource::Kind::file:
      readFromFile(source.name, password);
      return;
    case PasswordSource::Kind::environment:
      readFromEnvironment(source.name, password);
      return;
    case PasswordSource::Kind::prompt:
      readFromTerminal(password);
      return;
  }
}

}  // namespace cli

// The calls of host.h on Linux.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>

#include "host.h"
#include "line.h"

namespace cli::host {
namespace {

bool inputClosedAtStart = false;

std::string failureText(std::string_view operation, std::string_view what, int code) {
  return std::string(operation) + " " + std::string(what) + ": " + convert::systemErrorText(code);
}

// Reads fd up to and including the first LF into line.
LineRead readLineFrom(int fd, std::string_view what, convert::SecureBytes& line, size_t limit) {
  return readLineWith(
      [&]() -> ByteRead {
        for (;;) {
          uint8_t byte = 0;
          const ssize_t n = ::read(fd, &byte, 1);
          if (n < 0 && errno == EINTR) {
            continue;
          }
          if (n < 0) {
            return {ByteRead::Kind::failed, 0, failureText("read", what, errno)};
          }
          if (n == 0) {
            return {ByteRead::Kind::inputEnd, 0, {}};
          }
          return {ByteRead::Kind::byte, byte, {}};
        }
      },
      line, limit);
}

// The terminal's settings before and while echo is off, for the signal
// handlers.
struct termios savedTerminal {};
struct termios quietTerminal {};
volatile sig_atomic_t echoIsOff = 0;

void restoreTerminal() {
  if (echoIsOff) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    echoIsOff = 0;
  }
}

// An interrupt at the prompt still ends the program as it would, but not
// with a terminal that no longer echoes.
void restoreAndRaise(int signal) {
  restoreTerminal();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Stopped at the prompt (Ctrl+Z, or a read in the background), the
// program leaves the terminal echoing as the shell gave it, and takes the
// echo away again when it is continued: a shell does not put a job's
// terminal settings back on fg. SIGTTOU stays blocked in the handler, so
// that setting the terminal from the background does not stop it again.
void stopWithEcho(int signal) {
  const int savedErrno = errno;
  if (echoIsOff) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  }
  struct sigaction ours {};
  ::sigaction(signal, nullptr, &ours);
  std::signal(signal, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal);
  // The program stops here, once the signal is no longer blocked.
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  std::raise(signal);
  // Continued.
  ::sigprocmask(SIG_BLOCK, &stop, nullptr);
  ::sigaction(signal, &ours, nullptr);
  if (echoIsOff) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quietTerminal);
  }
  errno = savedErrno;
}

struct Handled {
  int signal;
  void (*handler)(int);
};
constexpr Handled kHandled[] = {
    {SIGINT, restoreAndRaise},  {SIGTERM, restoreAndRaise}, {SIGHUP, restoreAndRaise},
    {SIGQUIT, restoreAndRaise}, {SIGTSTP, stopWithEcho},    {SIGTTIN, stopWithEcho},
};

// Echo off for its lifetime, with the handlers above in place; failed()
// when the terminal would not take the setting, and then nothing changed.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
      error_ = errno;
      return;
    }
    quietTerminal = savedTerminal;
    // The line end is still echoed, so the cursor moves on.
    quietTerminal.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quietTerminal.c_lflag |= ECHONL;
    for (size_t i = 0; i < std::size(kHandled); ++i) {
      ::sigaction(kHandled[i].signal, nullptr, &previous_[i]);
      // A signal the program was started to ignore stays ignored.
      if (previous_[i].sa_handler == SIG_IGN) {
        continue;
      }
      struct sigaction action {};
      action.sa_handler = kHandled[i].handler;
      sigemptyset(&action.sa_mask);
      sigaddset(&action.sa_mask, SIGTTOU);
      ::sigaction(kHandled[i].signal, &action, nullptr);
    }
    echoIsOff = 1;
    active_ = true;
    // Anything typed before the prompt (and echoed) is dropped.
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quietTerminal) != 0) {
      error_ = errno;
      echoIsOff = 0;
      putHandlersBack();
    }
  }
  ~EchoOff() {
    if (!active_) {
      return;
    }
    restoreTerminal();
    putHandlersBack();
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  // The errno of the refused setting, or 0.
  int error() const { return error_; }

 private:
  void putHandlersBack() {
    for (size_t i = 0; i < std::size(kHandled); ++i) {
      ::sigaction(kHandled[i].signal, &previous_[i], nullptr);
    }
    active_ = false;
  }

  bool active_ = false;
  int error_ = 0;
  struct sigaction previous_[std::size(kHandled)]{};
};

}  // namespace

void prepareStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      if (fd == STDIN_FILENO) {
        inputClosedAtStart = true;
      }
      // The lowest free number is fd itself.
      if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) {
        std::_Exit(1);
      }
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

bool inputWasClosed() { return inputClosedAtStart; }

bool inputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool write(Stream stream, std::string_view text) {
  const int fd = stream == Stream::output ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

LineRead readFirstLine(const std::string& path, convert::SecureBytes& line, size_t limit) {
  if (path == "-") {
    if (inputClosedAtStart) {
      return {LineRead::End::failed, "read standard input: it is closed"};
    }
    return readLineFrom(STDIN_FILENO, "standard input", line, limit);
  }
  // O_NONBLOCK: a FIFO without a writer does not hold the program; it
  // reads as empty.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return {LineRead::End::failed, failureText("open", path, errno)};
  }
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  LineRead result = readLineFrom(fd, path, line, limit);
  ::close(fd);
  return result;
}

LineRead readHiddenLine(std::string_view prompt, convert::SecureBytes& line, size_t limit) {
  const EchoOff echoOff;
  // What is typed would be shown: nothing is asked.
  if (echoOff.error() != 0) {
    return {LineRead::End::failed, failureText("hide typing on", "the terminal", echoOff.error())};
  }
  write(Stream::error, prompt);
  return readLineFrom(STDIN_FILENO, "standard input", line, limit);
}

std::optional<convert::SecureBytes> environmentVariable(const std::string& name,
                                                        std::string& /*failure*/) {
  const char* const value = std::getenv(name.c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  const std::string_view text(value);
  return convert::SecureBytes(text.begin(), text.end());
}

}  // namespace cli::host

// Linked into a test build of pfxpack-cli: a terminal that refuses every
// change of its settings, as one may whose line is gone (EIO), so that
// echo cannot be turned off.
#include <cerrno>

struct termios;

// The C library's declaration is not included: whether it is declared
// noexcept differs by language mode, and only the symbol matters.
extern "C" int tcsetattr(int /*fd*/, int /*when*/, const struct termios* /*settings*/) {
  errno = EIO;
  return -1;
}

// pfxpack_map_watch SETTLE_MS PROGRAM [ARGS...]
//
// Starts PROGRAM on the X display named by DISPLAY, waits for the first
// MapNotify of a top-level window (a child of the root window; the display
// must have no window manager and no other clients mapping windows), lets
// the program run SETTLE_MS more milliseconds, ends it with SIGTERM and
// prints "<milliseconds from start to map> <peak RSS in KiB>".
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kTimeoutMs = 30000;

double nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The time of the first MapNotify on the root's children, or a negative
// value when the program ends or the timeout passes first.
double waitForMap(Display* display, pid_t child, double start) {
  const int fd = ConnectionNumber(display);
  while (nowMs() - start < kTimeoutMs) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify) {
        return nowMs();
      }
    }
    if (waitpid(child, nullptr, WNOHANG) == child) {
      return -1;
    }
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 50);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SETTLE_MS PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  const int settleMs = std::atoi(argv[1]);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  const double start = nowMs();
  const pid_t child = fork();
  if (child == 0) {
    close(ConnectionNumber(display));
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  const double mapped = waitForMap(display, child, start);
  if (mapped >= 0) {
    usleep(static_cast<useconds_t>(settleMs) * 1000);
  }
  kill(child, SIGTERM);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  XCloseDisplay(display);
  if (mapped < 0) {
    std::fprintf(stderr, "%s: no window was mapped\n", argv[2]);
    return 1;
  }
  std::printf("%.1f %ld\n", mapped - start, usage.ru_maxrss);
  return 0;
}

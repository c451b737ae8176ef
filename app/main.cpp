// pfxpack: packages a certificate, its private key and the issuing CA chain
// (PEM files) into one password-protected PKCS#12 file.
#include <QApplication>
#include <QStringList>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "main_window.h"

namespace {

// On Linux, Qt aborts (SIGABRT) when it finds no display; say it plainly
// instead. An operator who picked a platform (QT_QPA_PLATFORM or Qt's own
// -platform argument) is left to Qt.
bool displayMissing(int argc, char** argv) {
#if defined(__linux__)
  if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
      !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    return false;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
      return false;
    }
  }
  return true;
#else
  (void)argc;
  (void)argv;
  return false;
#endif
}

const char kNoDisplay[] =
    "pfxpack is a desktop program and needs a display, but none is set\n"
    "(DISPLAY and WAYLAND_DISPLAY are empty).\n"
    "Run it from a desktop session, or start a virtual X server first, e.g.:\n"
    "  Xvfb :99 & DISPLAY=:99 pfxpack\n";

}  // namespace

// A refused write of the export ends in the failure box: the library holds
// SIGPIPE and SIGXFSZ back around its own writes. The program's own
// standard error (the text below, Qt's warnings) may be a pipe whose
// reader has gone or a file past the size limit: those writes are lost,
// and do not end the program.
int main(int argc, char** argv) {
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  if (displayMissing(argc, argv)) {
    std::fputs(kNoDisplay, stderr);
    return 1;
  }
  // No widget here draws with OpenGL, yet Qt's xcb platform loads the GL
  // driver at start-up unless told not to: "none" skips it (under Xvfb about
  // 140 ms -> 60 ms to the first window and 81 -> 28 MiB). Nothing the
  // operator sees changes, and an operator's own setting is kept.
  if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION")) {
    qputenv("QT_XCB_GL_INTEGRATION", "none");
  }

#ifdef _WIN32
  // The Windows program has every plugin it uses linked in. Left alone, Qt
  // would still look for plugin DLLs beside the exe and in the plugins
  // folder compiled into it, a build-machine path that Windows reads as a
  // folder on the current drive, which any user may create.
  QCoreApplication::setLibraryPaths(QStringList());
  // Display scaling needs no Qt::AA_EnableHighDpiScaling here: Qt 5 on
  // Windows draws text at the screen's DPI and sizes the style's metrics by
  // it, so every layout grows with its text (at 150 % the window is 1.5
  // times as large, nothing cut). The attribute would instead scale by a
  // factor that Qt 5 rounds, 1.5 to 2, making the window twice as large.
  // Qt makes the process per-monitor DPI aware when the application object
  // below is created; the program's manifest (dist/windows/program.exe.manifest.in)
  // declares the same, so that it holds from the first instruction.
#endif

  QApplication application(argc, argv);
  QWidget window(nullptr, Qt::WindowFlags());
  window_children children;
  children.createUI(&window);
  children.connectSignals();
  window.show();
  application.exec();
  return 0;
}

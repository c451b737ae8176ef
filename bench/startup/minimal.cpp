// The smallest Qt Widgets program with a top-level window: the yardstick
// for pfxpack's start-up time and memory.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.show();
  return application.exec();
}

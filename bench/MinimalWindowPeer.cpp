// The peer of the start-up benchmark: the least a Qt Widgets program does to put a window on the screen. It shows one
// plain widget of the app's first window size, prints on its first paint the same lines as the app
// (first-main-window-painted-ms / first-main-window-painted-clock-ns), and stays until it is ended, for the benchmark
// reads its picture off the screen.

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

double millisecondsSinceProcessStart() {
  std::ifstream in("/proc/self/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i != 22) continue;
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6 -
           std::strtod(field.c_str(), nullptr) * 1000.0 / double(sysconf(_SC_CLK_TCK));
  }
  return -1;
}

class Window : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    if (painted_) return;
    painted_ = true;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "first-main-window-painted-ms %.1f\nfirst-main-window-painted-clock-ns %lld\n",
                 millisecondsSinceProcessStart(), static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
    std::fflush(stderr);
  }

 private:
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Window window;
  window.setWindowTitle(QStringLiteral("Minimal"));
  window.resize(1000, 760);
  window.show();
  return app.exec();
}

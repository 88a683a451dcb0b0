#pragma once

// What the benchmarks that launch a program share: where the program is, the machine's load and a median, and the
// environment of a launch on a private desktop with its settings, data and caches in a private folder.

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace orvek::bench {

// The program named by `variable`, else `relative` to the benchmark's own folder.
inline QString besideBench(const char* variable, const QString& relative) {
  if (const char* given = std::getenv(variable)) return QString::fromLocal8Bit(given);
  const QDir bench(QCoreApplication::applicationDirPath());
  return QDir::cleanPath(bench.absoluteFilePath(relative));
}

// The shipped program: ORVEK_APP, else the build folder's bin/orvek.
inline QString shippedApp() { return besideBench("ORVEK_APP", QStringLiteral("../bin/orvek")); }

// The machine's load average over the last minute (the machine may be shared).
inline double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A launch on a private X server (the xcb platform, the server's display and authority file), with home, settings,
// data, caches and runtime folder in `home`. With `reportFirstPaint` the app names its VM list's rows area on stderr.
inline QProcessEnvironment privateDesktopEnvironment(const std::string& display, const std::string& authority,
                                                     const QString& home, bool reportFirstPaint) {
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
  environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
  environment.insert(QStringLiteral("XAUTHORITY"), QString::fromStdString(authority));
  environment.remove(QStringLiteral("ORVEK_QUIT_AFTER_FIRST_PAINT"));
  if (reportFirstPaint) {
    environment.insert(QStringLiteral("ORVEK_REPORT_FIRST_PAINT"), QStringLiteral("1"));
  } else {
    environment.remove(QStringLiteral("ORVEK_REPORT_FIRST_PAINT"));
  }
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    environment.insert(QString::fromLatin1(name), home);
  }
  return environment;
}

}  // namespace orvek::bench

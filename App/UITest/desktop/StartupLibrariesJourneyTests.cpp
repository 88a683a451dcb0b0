// What the shipped program has loaded once its first window is on a real desktop: it starts in fixture mode (as
// `scripts/run-app.sh` starts it) on this private X server, and when that window has painted, none of the OpenGL
// driver stack is mapped into it. Only web views draw with OpenGL, and the first window shows none; on a desktop
// without a GPU that stack is Mesa's CPU rasteriser and the compiler library behind it, the largest libraries the
// process would load. Nor is the web engine: it is a module loaded with the first web view, and with it Qt Quick, QML,
// the web channel and positioning, which only the web engine uses. Nor are Qt's image format plugins: the first
// window's pictures are SVG icons and PNG images, which need none of them. Nor are GStreamer and PipeWire: they are a
// module loaded with the first recording, call, voice session, camera still or movie thumbnail. Nor are libfido2,
// libpsl and libdw (with the libraries behind them), loaded with the first security key, the first relying party
// checked and the first symbol table read. Nor is the system's network reachability (Qt's network information
// plugin, GIO and the modules it loads), started once the first window has painted, nor OpenSSL, loaded with the
// first network access manager or WebSocket.

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <cstdlib>
#include <string>
#include <vector>

#include "DesktopJourneySupport.h"

namespace {

// The files the program had mapped when it painted, as it reports them itself from inside that paint: read from
// outside after the report, the list would also hold what the work started after the first paint loads.
std::vector<std::string> mappedFiles(const QByteArray& output) {
  std::vector<std::string> files;
  const QByteArray marker = "mapped-at-first-paint ";
  for (const QByteArray& line : output.split('\n')) {
    if (line.startsWith(marker)) files.push_back(line.mid(marker.size()).trimmed().toStdString());
  }
  return files;
}

}  // namespace

TEST(StartupLibrariesJourney, FirstWindowPaintsWithoutTheOpenGLStackTheWebEngineOrTheMediaLibraries) {
  DESKTOP_OR_SKIP(desktop);
  const char* binaryDir = std::getenv("ORVEK_BINARY_DIR");
  ASSERT_TRUE(binaryDir && *binaryDir) << "ORVEK_BINARY_DIR names the build folder";
  const QString program = QDir(QString::fromLocal8Bit(binaryDir)).absoluteFilePath(QStringLiteral("bin/orvek"));
  ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString() << " is not built";

  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QProcess app;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(desktop->display()));
  environment.insert(QStringLiteral("XAUTHORITY"), QString::fromStdString(desktop->authority()));
  environment.insert(QStringLiteral("ORVEK_REPORT_FIRST_PAINT"), QStringLiteral("1"));
  environment.insert(QStringLiteral("ORVEK_REPORT_MAPPED_AT_FIRST_PAINT"), QStringLiteral("1"));
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    environment.insert(QString::fromLatin1(name), home.path());
  }
  app.setProcessEnvironment(environment);
  app.start(program, {QStringLiteral("-UITestFixtureMode"), QStringLiteral("1")});
  ASSERT_TRUE(app.waitForStarted(30'000)) << app.errorString().toStdString();

  QByteArray output;
  const QDeadlineTimer deadline(60'000);
  while (!output.contains("first-main-window-painted-ms") && app.state() == QProcess::Running && !deadline.hasExpired()) {
    app.waitForReadyRead(500);
    output += app.readAllStandardError();
  }
  const bool painted = output.contains("first-main-window-painted-ms");
  // The list comes before the moment of the paint, which is printed last.
  while (painted && !output.contains("first-main-window-painted-clock-ns") && app.state() == QProcess::Running &&
         !deadline.hasExpired()) {
    app.waitForReadyRead(500);
    output += app.readAllStandardError();
  }
  const auto files = mappedFiles(output);
  app.terminate();
  if (!app.waitForFinished(30'000)) {
    app.kill();
    app.waitForFinished(30'000);
  }
  ASSERT_TRUE(painted) << "the program painted no window within a minute:\n" << output.right(4000).toStdString();

  bool readsMaps = false;
  for (const auto& file : files) readsMaps = readsMaps || file.find("libQt6Widgets.so") != std::string::npos;
  ASSERT_TRUE(readsMaps) << "the program reported no mapped files at its first paint";
  // Mesa's dispatch (libGLX_mesa), its drivers (…/dri/…_dri.so, libgallium) and the compiler library (libLLVM).
  // The web engine's module and libraries and the Qt libraries that only they bring; the image format plugins; the
  // media module and GStreamer's and PipeWire's libraries; libfido2 and libcbor, libpsl and libidn2, libdw and libelf;
  // the network information plugins, GIO with GObject, and libmount, which GIO brings; OpenSSL's libraries.
  for (const char* part : {"libGLX_mesa", "_dri.so", "libgallium", "libLLVM", "liborvek-web", "libQt6WebEngine",
                           "libQt6Quick", "libQt6Qml", "libQt6WebChannel", "libQt6Positioning", "/imageformats/",
                           "libjpeg", "liborvek-media", "libgstreamer-1.0", "libgstapp-1.0", "libgstpbutils-1.0",
                           "libgstsdp-1.0", "libpipewire-0.3", "libfido2", "libcbor", "libpsl", "libidn2",
                           "libdw", "libelf", "/networkinformation/", "libgio-2.0", "libgobject-2.0",
                           "libmount", "libcrypto.so", "libssl.so"}) {
    for (const auto& file : files) EXPECT_EQ(file.find(part), std::string::npos) << "mapped at first paint: " << file;
  }
}

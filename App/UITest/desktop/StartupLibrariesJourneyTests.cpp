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
//
// Nor has the window made what it does not show yet: the image viewer's bar and buttons (made with its first
// opening) and the menus' items (made right after the first paint; the bar's titles are there), nor has it connected
// to the system bus (logind's sleep signal is listened for from the first paint on; a private bus stands in for it).
//
// And its main thread and the threads it started run with the short time slice the app asks for first thing.

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "DesktopJourneySupport.h"
#include "Platform/TimeSlice.h"

namespace {

// What the program held when it painted (the lines starting with `marker`: mapped files, named widgets and actions,
// socket peers), as it reports them itself from inside that paint: read from outside after the report, the lists
// would also hold what the work started after the first paint makes.
std::vector<std::string> reported(const QByteArray& output, const QByteArray& marker) {
  std::vector<std::string> entries;
  for (const QByteArray& line : output.split('\n')) {
    if (line.startsWith(marker)) entries.push_back(line.mid(marker.size()).trimmed().toStdString());
  }
  return entries;
}

// What the program reported at its first paint on `desktop`, launched in fixture mode with `extra` in its environment;
// empty with a failure recorded when it painted no window within a minute. With `standardOutput`, the program quits
// on its own after that paint and all it wrote to its standard output is kept there. `whilePainted`, when given, is
// called with the program's process id after the paint, while it still runs.
QByteArray firstPaintReport(testsupport::RealDesktop& desktop, const std::map<QString, QString>& extra = {},
                            QByteArray* standardOutput = nullptr,
                            const std::function<void(qint64)>& whilePainted = {}) {
  const char* binaryDir = std::getenv("ORVEK_BINARY_DIR");
  if (!binaryDir || !*binaryDir) {
    ADD_FAILURE() << "ORVEK_BINARY_DIR names the build folder";
    return {};
  }
  const QString program = QDir(QString::fromLocal8Bit(binaryDir)).absoluteFilePath(QStringLiteral("bin/orvek"));
  if (!QFileInfo(program).isExecutable()) {
    ADD_FAILURE() << program.toStdString() << " is not built";
    return {};
  }

  QTemporaryDir home;
  QProcess app;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(desktop.display()));
  environment.insert(QStringLiteral("XAUTHORITY"), QString::fromStdString(desktop.authority()));
  environment.insert(QStringLiteral("ORVEK_REPORT_FIRST_PAINT"), QStringLiteral("1"));
  environment.insert(QStringLiteral("ORVEK_REPORT_MAPPED_AT_FIRST_PAINT"), QStringLiteral("1"));
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    environment.insert(QString::fromLatin1(name), home.path());
  }
  if (standardOutput) environment.insert(QStringLiteral("ORVEK_QUIT_AFTER_FIRST_PAINT"), QStringLiteral("1"));
  for (const auto& [name, value] : extra) environment.insert(name, value);
  app.setProcessEnvironment(environment);
  app.start(program, {QStringLiteral("-UITestFixtureMode"), QStringLiteral("1")});
  if (!app.waitForStarted(30'000)) {
    ADD_FAILURE() << app.errorString().toStdString();
    return {};
  }

  QByteArray output;
  const QDeadlineTimer deadline(60'000);
  while (!output.contains("first-main-window-painted-ms") && app.state() == QProcess::Running && !deadline.hasExpired()) {
    app.waitForReadyRead(500);
    output += app.readAllStandardError();
  }
  const bool painted = output.contains("first-main-window-painted-ms");
  // The lists come before the moment of the paint, which is printed last.
  while (painted && !output.contains("first-main-window-painted-clock-ns") && app.state() == QProcess::Running &&
         !deadline.hasExpired()) {
    app.waitForReadyRead(500);
    output += app.readAllStandardError();
  }
  if (painted && whilePainted && app.state() == QProcess::Running) whilePainted(app.processId());
  // Its standard output reaches the pipe in full as it exits.
  if (standardOutput && painted) app.waitForFinished(30'000);
  app.terminate();
  if (!app.waitForFinished(30'000)) {
    app.kill();
    app.waitForFinished(30'000);
  }
  if (standardOutput) *standardOutput = app.readAllStandardOutput();
  if (!painted) {
    ADD_FAILURE() << "the program painted no window within a minute:\n" << output.right(4000).toStdString();
    return {};
  }
  return output;
}

}  // namespace

TEST(StartupLibrariesJourney, FirstWindowPaintsWithoutTheOpenGLStackTheWebEngineTheMediaOrTheNetworkLibraries) {
  DESKTOP_OR_SKIP(desktop);
  const QByteArray output = firstPaintReport(*desktop);
  ASSERT_FALSE(output.isEmpty());
  const auto files = reported(output, "mapped-at-first-paint ");

  bool readsMaps = false;
  for (const auto& file : files) readsMaps = readsMaps || file.find("libQt6Widgets.so") != std::string::npos;
  ASSERT_TRUE(readsMaps) << "the program reported no mapped files at its first paint";
  // Mesa's dispatch (libGLX_mesa), its drivers (…/dri/…_dri.so, libgallium) and the compiler library (libLLVM).
  // The web engine's module and libraries and the Qt libraries that only they bring; the image format plugins; the
  // media module and GStreamer's and PipeWire's libraries; libfido2 and libcbor, libpsl and libidn2, libdw and libelf;
  // the network information plugins, GIO with GObject, and libmount, which GIO brings; OpenSSL's libraries; the
  // keychain module and the keychain library; Boost's JSON library, whose code the program holds itself; Oniguruma,
  // which the highlighter's grammars (read after the first paint) open; the network module, Qt Network and Qt
  // WebSockets, and the Kerberos and proxy libraries Qt Network brings.
  for (const char* part : {"libGLX_mesa", "_dri.so", "libgallium", "libLLVM", "liborvek-web", "libQt6WebEngine",
                           "libQt6Quick", "libQt6Qml", "libQt6WebChannel", "libQt6Positioning", "/imageformats/",
                           "libjpeg", "liborvek-media", "libgstreamer-1.0", "libgstapp-1.0", "libgstpbutils-1.0",
                           "libgstsdp-1.0", "libpipewire-0.3", "libfido2", "libcbor", "libpsl", "libidn2",
                           "libdw", "libelf", "/networkinformation/", "libgio-2.0", "libgobject-2.0",
                           "libmount", "libcrypto.so", "libssl.so", "liborvek-keychain", "libqt6keychain",
                           "libboost_json", "libonig", "liborvek-net", "libQt6Network", "libQt6WebSockets",
                           "libgssapi_krb5", "libkrb5", "libproxy"}) {
    for (const auto& file : files) EXPECT_EQ(file.find(part), std::string::npos) << "mapped at first paint: " << file;
  }
}

TEST(StartupLibrariesJourney, FirstWindowPaintsBeforeTheImageViewerTheMenuItemsAndTheSystemBus) {
  DESKTOP_OR_SKIP(desktop);
  // A bus of our own as the system bus, so that a connection made before the paint shows among the sockets.
  QTemporaryDir busFolder;
  ASSERT_TRUE(busFolder.isValid());
  const QString busSocket = busFolder.filePath(QStringLiteral("system_bus_socket"));
  QProcess bus;
  bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                            QStringLiteral("--print-address"),
                                            QStringLiteral("--address=unix:path=") + busSocket});
  if (!bus.waitForStarted(10'000)) GTEST_SKIP() << "dbus-daemon is not installed";
  QByteArray address;
  const QDeadlineTimer busDeadline(30'000);
  while (!address.contains('\n') && bus.state() == QProcess::Running && !busDeadline.hasExpired()) {
    bus.waitForReadyRead(500);
    address += bus.readAllStandardOutput();
  }
  ASSERT_TRUE(address.contains('\n')) << "the private bus printed no address: " << bus.readAllStandardError().toStdString();

  const QByteArray output =
      firstPaintReport(*desktop, {{QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=") + busSocket}});
  bus.terminate();
  if (!bus.waitForFinished(10'000)) bus.kill();
  ASSERT_FALSE(output.isEmpty());
  const auto objects = reported(output, "object-at-first-paint ");
  const auto has = [&objects](const char* name) { return std::find(objects.begin(), objects.end(), name) != objects.end(); };
  // The window and its menu bar's titles are there; the viewer's bar and the menus' items are not.
  ASSERT_TRUE(has("window-content")) << "the program reported no widgets at its first paint";
  EXPECT_TRUE(has("menu-file"));
  EXPECT_TRUE(has("menu-view"));
  for (const char* later : {"mac-image-viewer-bar", "mac-image-viewer-close", "menu-new-window", "menu-quit"}) {
    EXPECT_FALSE(has(later)) << "made before the first paint: " << later;
  }
  for (const auto& peer : reported(output, "socket-at-first-paint ")) {
    EXPECT_NE(peer, busSocket.toStdString()) << "connected to the system bus before the first paint";
  }
}

// fontconfig's configuration is read on a thread beside the start-up, and the first window's text waits for it
// rather than reading it all again on the main thread: fontconfig does not wait for a reading in progress, so a first
// text laid out meanwhile read the configuration (and here the fonts) a second time. This configuration has fontconfig
// scan the fonts without a cache, which keeps its reading going well past the first text; fontconfig says each time it
// has read the file.
TEST(StartupLibrariesJourney, FirstWindowsTextWaitsForTheFontConfigurationBeingReadInsteadOfReadingItAgain) {
  DESKTOP_OR_SKIP(desktop);
  const QString fonts = QStringLiteral("/usr/share/fonts");
  if (!QFileInfo(fonts).isDir()) GTEST_SKIP() << "no fonts in " << fonts.toStdString();
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString configuration = folder.filePath(QStringLiteral("fonts.conf"));
  {
    QFile file(configuration);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                              "<fontconfig><dir>%1</dir><cachedir>%2</cachedir></fontconfig>\n")
                   .arg(fonts, folder.filePath(QStringLiteral("cache")))
                   .toUtf8());
  }
  QByteArray standardOutput;
  const QByteArray output = firstPaintReport(
      *desktop, {{QStringLiteral("FONTCONFIG_FILE"), configuration}, {QStringLiteral("FC_DEBUG"), QStringLiteral("1024")}},
      &standardOutput);
  ASSERT_FALSE(output.isEmpty());
  const QByteArray read = "Loading config file from " + configuration.toUtf8() + " done";
  const auto readings = standardOutput.count(read);
  if (readings == 0) GTEST_SKIP() << "this fontconfig does not say when it has read its configuration";
  EXPECT_EQ(readings, 1) << "fontconfig's configuration was read " << readings << " times";
}

// The loader looks each name the program and its libraries import up in the program's libraries in turn, so the
// first to define it answers. The C library comes before every library that defines some of its names again (libbsd
// its arc4random and closefrom, libresolv some resolver functions; Oniguruma, were it linked, its own POSIX regex
// functions with its own idea of a pattern's layout), so a caller of those gets the C library's; and it comes near the
// front, as one lookup in eight ends there. The loader lists the libraries in that order when asked to trace them
// instead of running.
TEST(StartupLibrariesJourney, TheCLibraryAnswersForItsNamesBeforeALibraryThatDefinesThemAgain) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sanitizer builds keep the linker's order, their runtime first";
#endif
  const char* binaryDir = std::getenv("ORVEK_BINARY_DIR");
  ASSERT_TRUE(binaryDir && *binaryDir) << "ORVEK_BINARY_DIR names the build folder";
  QProcess trace;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
  trace.setProcessEnvironment(environment);
  trace.start(QDir(QString::fromLocal8Bit(binaryDir)).absoluteFilePath(QStringLiteral("bin/orvek")), {});
  ASSERT_TRUE(trace.waitForFinished(60'000));
  std::vector<std::string> order;
  for (const QByteArray& line : trace.readAllStandardOutput().split('\n')) {
    const QByteArray name = line.trimmed().split(' ').value(0);
    if (!name.isEmpty()) order.push_back(name.toStdString());
  }
  const auto position = [&order](const std::string& library) {
    return std::find(order.begin(), order.end(), library) - order.begin();
  };
  const auto c = position("libc.so.6");
  ASSERT_LT(c, static_cast<long>(order.size())) << "the program does not load the C library";
  EXPECT_LT(c, 6) << "the C library is library " << c << " of " << order.size();
  for (const std::string library : {"libonig.so.5", "libbsd.so.0", "libresolv.so.2"}) {
    const auto other = position(library);
    if (other < static_cast<long>(order.size())) {
      EXPECT_LT(c, other) << library << " comes first";
    }
  }
}

TEST(StartupLibrariesJourney, TheMainThreadAndTheThreadsItStartedRunWithAShortTimeSlice) {
  DESKTOP_OR_SKIP(desktop);
  const auto shortSlice = static_cast<std::uint64_t>(std::chrono::nanoseconds(platform::kShortTimeSlice).count());
  bool kernelHasSlices = false;
  std::thread([&] { kernelHasSlices = platform::askForShortTimeSlice() && platform::timeSliceOf() == shortSlice; })
      .join();
  if (!kernelHasSlices) GTEST_SKIP() << "this kernel keeps one time slice for all threads";

  // Each thread of the program by its name: its slice as the kernel reports it.
  std::multimap<std::string, std::uint64_t> slices;
  qint64 pid = 0;
  const QByteArray output = firstPaintReport(*desktop, {}, nullptr, [&](qint64 running) {
    pid = running;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(running));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile comm(tasks.absoluteFilePath(tid + QStringLiteral("/comm")));
      if (!comm.open(QIODevice::ReadOnly)) continue;
      const std::string name = comm.readAll().trimmed().toStdString();
      slices.emplace(tid.toLongLong() == running ? std::string("(main)") : name,
                     platform::timeSliceOf(tid.toULongLong()));
    }
  });
  ASSERT_FALSE(output.isEmpty());
  ASSERT_NE(pid, 0) << "the program ended before its threads were read";
  // The main thread, and the X connection's reader, which Qt starts while the application object is made.
  for (const char* name : {"(main)", "QXcbEventQueue"}) {
    const auto [first, last] = slices.equal_range(name);
    ASSERT_NE(first, last) << "no thread named " << name;
    for (auto it = first; it != last; ++it) EXPECT_EQ(it->second, shortSlice) << name;
  }
}

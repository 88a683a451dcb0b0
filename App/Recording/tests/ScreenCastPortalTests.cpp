// The desktop's screen sharing conversation against a portal played by the test on a private bus: a pick, the user
// cancelling the chooser, a portal that fails, no portal at all, and a chooser dismissed by the app; then a portal
// capture recording what a pick names, with a test source standing in for PipeWire.

#include <gtest/gtest.h>

#include <QtCore/QVariantMap>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusUnixFileDescriptor>
#include <QtDBus/QDBusVariant>
#include <QtDBus/QDBusVirtualObject>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Recording/RecordingCapture.h"
#include "App/Recording/ScreenCastPortal.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/PrivateSessionBus.h"
#include "TestSupport/Pump.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

namespace {

// One entry of the portal's stream list, sent over D-Bus as a structure of an unsigned node number
// and a property map, (ua{sv}).
struct PortalStream {
  uint node = 0;
  QVariantMap properties;
};

// The value of a stream's "size" property, sent as a structure of two ints, (ii).
struct PortalSize {
  int width = 0, height = 0;
};

}  // namespace

// The macro specialises a Qt template and so has to stand at global scope, which is why the
// unnamed namespace is closed before it and opened again after. QVariant::fromValue and the D-Bus
// registration in SetUp both depend on it.
Q_DECLARE_METATYPE(PortalStream)
Q_DECLARE_METATYPE(PortalSize)

namespace {

// The order of the writes fixes the D-Bus signature, so it has to match the reading operator
// below. Registering the type with Qt D-Bus takes both operators, even though the fake portal
// itself only sends streams.
QDBusArgument& operator<<(QDBusArgument& out, const PortalStream& stream) {
  out.beginStructure();
  out << stream.node << stream.properties;
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, PortalStream& stream) {
  in.beginStructure();
  in >> stream.node >> stream.properties;
  in.endStructure();
  return in;
}
QDBusArgument& operator<<(QDBusArgument& out, const PortalSize& size) {
  out.beginStructure();
  out << size.width << size.height;
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, PortalSize& size) {
  in.beginStructure();
  in >> size.width >> size.height;
  in.endStructure();
  return in;
}

using namespace orvek;

// Root of all the portal's paths: requests live under /request/ and sessions under /session/, each
// followed by the caller's bus name and a token.
const QString kDesktop = QStringLiteral("/org/freedesktop/portal/desktop");

// The portal's ScreenCast interface as a desktop serves it: requests answered through Response signals on the
// request path the caller's token names, the chooser's answer set by the test, a pipe in place of PipeWire.
class FakePortal final : public QDBusVirtualObject {
 public:
  // A bit mask the client reads through Get: 3 offers screens and windows, 1 offers screens alone.
  uint sourceTypes = 3;
  // Also a bit mask: 2 is the pointer drawn into the picture and 4 the pointer as metadata, so 7
  // offers both and 3 lacks the metadata.
  uint cursorModes = 7;
  uint startAnswer = 0;  // 0 picked, 1 cancelled, 2 failed
  // When set, Start gets its method reply but no Response signal, which to the caller looks like a
  // chooser the user has left open.
  bool holdStart = false;
  QList<PortalStream> streams;

  std::vector<QString> calls;  // "Method path" in order
  // One entry per request that is answered by a Response; Get, OpenPipeWireRemote and Close return
  // before adding any. In a full pick, entry 0 creates the session, 1 carries the source choices
  // and 2 is Start. Tests clear the list before another pick so that these positions hold again.
  std::vector<QVariantMap> options;
  QString heldRequest;
  int pipeRead = -1, pipeWrite = -1;

  FakePortal() {
    int ends[2];
    if (::pipe(ends) == 0) {
      pipeRead = ends[0];
      pipeWrite = ends[1];
    }
    PortalStream screen;
    screen.node = 57;
    // Wrapping the size in a QVariant needs only the metatype declaration. Marshalling it needs
    // the D-Bus registration too, which SetUp does before anything is sent.
    screen.properties.insert(QStringLiteral("size"), QVariant::fromValue(PortalSize{1280, 800}));
    screen.properties.insert(QStringLiteral("source_type"), 1u);
    streams = {screen};
  }
  ~FakePortal() override {
    ::close(pipeRead);
    ::close(pipeWrite);
  }

  QString introspect(const QString&) const override { return {}; }

  // Records every call first, then answers by member name. Get, OpenPipeWireRemote and Close are
  // answered directly with a reply. Anything else counts as a portal request: it gets a reply with
  // the request's path, then a Response signal on that path with a code and results.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    calls.push_back(member + QLatin1Char(' ') + message.path());
    // Turns the caller's unique bus name into a path element: ":1.42" loses its colon and becomes
    // "1_42". The client can work out the same path from its own name and token before the reply
    // comes.
    QString sender = message.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    if (member == QStringLiteral("Get")) {
      const QString name = args.value(1).toString();
      // The property name is the second argument, after the interface. Any name other than
      // AvailableSourceTypes is answered with the cursor modes.
      const uint value = name == QStringLiteral("AvailableSourceTypes") ? sourceTypes : cursorModes;
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
      return true;
    }
    if (member == QStringLiteral("OpenPipeWireRemote")) {
      // QDBusUnixFileDescriptor duplicates the descriptor it is given, so pipeRead stays the
      // portal's own, to be used for further picks and closed in the destructor.
      connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(pipeRead))));
      return true;
    }
    // Sessions and requests are closed by the same member name; only the path recorded in calls
    // tells them apart.
    if (member == QStringLiteral("Close")) {
      connection.send(message.createReply());
      return true;
    }
    // The option map is the last argument of each request, whatever comes before it, and arrives
    // still marshalled, hence the cast.
    const QVariantMap given = args.isEmpty() ? QVariantMap() : qdbus_cast<QVariantMap>(args.last());
    options.push_back(given);
    const QString request = kDesktop + QStringLiteral("/request/") + sender + QLatin1Char('/') +
                            given.value(QStringLiteral("handle_token")).toString();
    // The reply goes out before the Response on the same connection, so the caller receives them
    // in that order.
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    QVariantMap results;
    uint code = 0;
    if (member == QStringLiteral("CreateSession")) {
      // The handle is put in as a plain string, not as an object path, and ends with the session
      // token the caller chose.
      results.insert(QStringLiteral("session_handle"),
                     kDesktop + QStringLiteral("/session/") + sender + QLatin1Char('/') +
                         given.value(QStringLiteral("session_handle_token")).toString());
    } else if (member == QStringLiteral("Start")) {
      if (holdStart) {
        heldRequest = request;
        return true;
      }
      code = startAnswer;
      // Streams go out only with code 0; a cancelled or failed answer carries an empty result map.
      if (code == 0) results.insert(QStringLiteral("streams"), QVariant::fromValue(streams));
    }
    QDBusMessage response = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                       QStringLiteral("Response"));
    response << code << results;
    connection.send(response);
    return true;
  }

  // Entries are "Method path", so the space after the member keeps one method's name from matching
  // a longer one that begins with it.
  int count(const QString& member) const {
    int n = 0;
    for (const auto& call : calls) n += call.startsWith(member + QLatin1Char(' ')) ? 1 : 0;
    return n;
  }
  // Looks for a Close on a session path only; closing a request does not count.
  bool sessionClosed() const {
    for (const auto& call : calls) {
      if (call.startsWith(QStringLiteral("Close ") + kDesktop + QStringLiteral("/session/"))) return true;
    }
    return false;
  }
};

// Gives each test a private bus with a portal end and an app end. The portal is not on the bus
// until a test calls servePortal(), which lets one test run without it. The daemon is declared
// before the connections and the portal, so it is destroyed after them.
class PortalFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateSessionBus::available()) GTEST_SKIP() << "dbus-daemon missing";
    // Each type sent inside a variant needs its own registration, the list as well as its element,
    // and all of them before the first message that carries one.
    qDBusRegisterMetaType<PortalSize>();
    qDBusRegisterMetaType<PortalStream>();
    qDBusRegisterMetaType<QList<PortalStream>>();
    address = daemon.start();
    ASSERT_FALSE(address.empty());
    service = QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("portal"));
    client = QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("app"));
    ASSERT_TRUE(service.isConnected() && client.isConnected());
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    QDBusConnection::disconnectFromBus(QStringLiteral("app"));
  }
  void servePortal() {
    // SubPath sends calls for every path below the desktop's to the same object. Without it, a
    // Close on a session or request path would not reach handleMessage.
    ASSERT_TRUE(service.registerVirtualObject(kDesktop, &portal, QDBusConnection::SubPath));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
  }
  template <typename T>
  T run(QCoro::Task<T>&& task) {
    return testsupport::runTask(vs, std::move(task));
  }

  platform::VirtualScheduler vs;
  PrivateSessionBus daemon;
  std::string address;
  QDBusConnection service{QString()};
  QDBusConnection client{QString()};
  FakePortal portal;
};

TEST_F(PortalFixture, APickGivesTheStreamAndAConnectionOfItsOwnAndTheSessionEndsWithClose) {
  servePortal();
  auto chooser = desktopScreenCastPortal(client);
  const auto pick = run(chooser->choose());
  ASSERT_TRUE(pick);
  // The default stream of the fake portal: node 57, 1280 by 800, source type 1.
  EXPECT_EQ(pick->stream, (ScreenCastStream{57, std::make_pair(1280, 800), 1}));
  // The descriptor is the app's own copy of the portal's connection.
  ASSERT_TRUE(pick->remote);
  // An equal inode shows that both descriptors lead to the same pipe, and a different number shows
  // that the app holds a duplicate.
  struct stat ours = {};
  struct stat theirs = {};
  ASSERT_EQ(::fstat(pick->remote->fd(), &ours), 0);
  ASSERT_EQ(::fstat(portal.pipeRead, &theirs), 0);
  EXPECT_EQ(ours.st_ino, theirs.st_ino);
  EXPECT_NE(pick->remote->fd(), portal.pipeRead);

  // One screen or one window, the pointer drawn into the picture, each request with a token of its own.
  ASSERT_EQ(portal.options.size(), 3u);
  EXPECT_FALSE(portal.options[0].value(QStringLiteral("session_handle_token")).toString().isEmpty());
  EXPECT_EQ(portal.options[1].value(QStringLiteral("types")).toUInt(), 3u);
  EXPECT_EQ(portal.options[1].value(QStringLiteral("multiple")).toBool(), false);
  // All three modes are offered (7), but this chooser was not made to read metadata, so it asks
  // for 2.
  EXPECT_EQ(portal.options[1].value(QStringLiteral("cursor_mode")).toUInt(), 2u);
  EXPECT_NE(portal.options[1].value(QStringLiteral("handle_token")),
            portal.options[2].value(QStringLiteral("handle_token")));
  EXPECT_EQ(portal.count(QStringLiteral("OpenPipeWireRemote")), 1);
  EXPECT_FALSE(portal.sessionClosed());
  chooser->close();
  // The Close call still has to cross the bus after close() returns, so the test pumps until the
  // portal has seen it.
  EXPECT_TRUE(testsupport::pumpUntil([&] { return portal.sessionClosed(); }));

  // A desktop that offers only screens and cannot draw the pointer in is asked for no more than that.
  portal.sourceTypes = 1;
  // Mode 1 contains neither 2 nor 4, so the request must leave cursor_mode out altogether.
  portal.cursorModes = 1;
  portal.options.clear();
  ASSERT_TRUE(run(chooser->choose()));
  EXPECT_EQ(portal.options[1].value(QStringLiteral("types")).toUInt(), 1u);
  EXPECT_FALSE(portal.options[1].contains(QStringLiteral("cursor_mode")));
}

TEST(ScreenCastCursorMode, MetadataWhenWantedAndOfferedElseDrawnInElseNone) {
  // An empty "offered" is a desktop that names no modes; an empty "asked" means no mode is to be
  // requested.
  struct Case {
    std::optional<std::uint32_t> offered;
    bool metadata;
    std::optional<std::uint32_t> asked;
  };
  // An offer of 7 gives 4 when metadata is wanted and 2 when it is not. An offer of 3 lacks 4, so
  // even a caller wanting metadata gets 2. With 4 alone and no wish for metadata, nothing is left
  // to ask for.
  for (const Case& c : std::vector<Case>{{7, true, 4}, {7, false, 2}, {4, true, 4}, {4, false, std::nullopt},
                                         {3, true, 2}, {1, true, std::nullopt}, {std::nullopt, true, std::nullopt}}) {
    // The 99 appears only in the failure text, for a case without an offer.
    EXPECT_EQ(screenCastCursorMode(c.offered, c.metadata), c.asked) << c.offered.value_or(99) << " " << c.metadata;
  }
}

// A capture that reads the pointer from the stream asks for it as metadata where the desktop offers that, and is
// told so with the pick; a desktop that only draws the pointer in is asked for that.
TEST_F(PortalFixture, ACaptureThatReadsThePointerAsksForItAsTheStreamsMetadata) {
  servePortal();
  auto chooser = desktopScreenCastPortal(client, true);
  auto pick = run(chooser->choose());
  ASSERT_TRUE(pick);
  EXPECT_EQ(portal.options[1].value(QStringLiteral("cursor_mode")).toUInt(), 4u);
  EXPECT_TRUE(pick->cursorAsMetadata);
  // Now 4 is no longer offered, so the same chooser has to fall back to 2 and report the pick as
  // having no cursor metadata.
  portal.cursorModes = 3;
  portal.options.clear();
  pick = run(chooser->choose());
  ASSERT_TRUE(pick);
  EXPECT_EQ(portal.options[1].value(QStringLiteral("cursor_mode")).toUInt(), 2u);
  EXPECT_FALSE(pick->cursorAsMetadata);
  chooser->close();
}

TEST_F(PortalFixture, TheDesktopEndingTheSessionIsReportedOnceButTheAppsOwnCloseIsNot) {
  servePortal();
  auto chooser = desktopScreenCastPortal(client);
  int ended = 0;
  chooser->onClosed = [&] { ++ended; };
  // Sends the session's Closed signal as the desktop would. The path is rebuilt from the client's
  // bus name and the token in options[0], in the same way as handleMessage does it, so the options
  // have to be cleared before a second pick for it to name the newer session.
  auto closeFromDesktop = [&] {
    const QString token = portal.options[0].value(QStringLiteral("session_handle_token")).toString();
    QString sender = client.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    QDBusMessage closed =
        QDBusMessage::createSignal(kDesktop + QStringLiteral("/session/") + sender + QLatin1Char('/') + token,
                                   QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
    closed << QVariantMap{};
    service.send(closed);
  };
  ASSERT_TRUE(run(chooser->choose()));
  closeFromDesktop();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return ended == 1; }));
  chooser->close();  // nothing left to close
  testsupport::pumpPending();
  // The recorded calls are not cleared in this test, so this shows that no session Close was sent
  // at any time up to here.
  EXPECT_FALSE(portal.sessionClosed());

  // Closed by the app: the desktop's later word about it is not reported.
  portal.options.clear();
  ASSERT_TRUE(run(chooser->choose()));
  chooser->close();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return portal.sessionClosed(); }));
  closeFromDesktop();
  testsupport::pumpPending();
  // The count stays at the one report from the first session.
  EXPECT_EQ(ended, 1);
}

TEST_F(PortalFixture, TheChoosersAnswerCancelledOrFailedEndsTheSession) {
  servePortal();
  struct Case {
    uint answer;
    bool throws;
  };
  // Code 1 is the user cancelling, which gives an empty pick; code 2 is a failure, which throws.
  // The session is closed in both cases and no PipeWire connection is asked for.
  for (const Case& c : {Case{1, false}, Case{2, true}}) {
    SCOPED_TRACE(c.answer);
    // Forgets the previous pass, whose session Close would otherwise satisfy the check at the end
    // of this one.
    portal.calls.clear();
    portal.startAnswer = c.answer;
    auto chooser = desktopScreenCastPortal(client);
    if (c.throws) {
      try {
        run(chooser->choose());
        ADD_FAILURE() << "no error";
      } catch (const MicrophoneError& error) {
        EXPECT_STREQ(error.what(), "The desktop couldn’t share the screen.");
      }
    } else {
      EXPECT_FALSE(run(chooser->choose()));
    }
    EXPECT_EQ(portal.count(QStringLiteral("OpenPipeWireRemote")), 0);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return portal.sessionClosed(); }));
  }
}

TEST_F(PortalFixture, WithoutAPortalTheErrorSaysSo) {
  // The bus is running but servePortal() was not called, so nobody owns the portal's name.
  auto chooser = desktopScreenCastPortal(client);
  try {
    run(chooser->choose());
    ADD_FAILURE() << "no error";
  } catch (const MicrophoneError& error) {
    EXPECT_STREQ(error.what(), "Screen recording needs the desktop’s screen sharing service, which isn’t running.");
  }
}

TEST_F(PortalFixture, DismissingAnOpenChooserClosesItsRequestAndTheSession) {
  servePortal();
  portal.holdStart = true;
  auto chooser = desktopScreenCastPortal(client);
  // The task is kept rather than run to its end, so the test can act while the chooser is open.
  // heldRequest is filled once Start has arrived, which is the moment to dismiss it.
  auto choosing = chooser->choose();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !portal.heldRequest.isEmpty(); }));
  chooser->endChoosing();
  EXPECT_FALSE(run(std::move(choosing)));
  const QString closedRequest = QStringLiteral("Close ") + portal.heldRequest;
  EXPECT_TRUE(testsupport::pumpUntil([&] {
    // Two separate Close calls have to arrive, one on the session's path and one on the held
    // request's, in either order.
    return portal.sessionClosed() &&
           std::find(portal.calls.begin(), portal.calls.end(), closedRequest) != portal.calls.end();
  }));
  EXPECT_EQ(portal.count(QStringLiteral("OpenPipeWireRemote")), 0);
}

// A portal of the test's own making: one pick, or a cancelled chooser.
class ScriptedPortal final : public ScreenCastPortal {
 public:
  // Left empty, this plays a cancelled chooser.
  std::optional<ScreenCastPick> pick;
  int closes = 0;
  QCoro::Task<std::optional<ScreenCastPick>> choose() override { co_return pick; }
  void endChoosing() override {}
  void close() override { ++closes; }
};

TEST(RecordingCaptureOfAPick, RecordsThePickedStreamAndEndsTheSessionWithTheRecording) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[1]);
  // The read end is handed to the ScreenCastRemote, and the test does not close it itself
  // afterwards.
  ScreenCastPick pick{std::make_shared<ScreenCastRemote>(ends[0]), ScreenCastStream{57, std::make_pair(3024, 1964), 1}};

  // What a pick is read from: its connection and node as properties, its size; a stream without one is 1920×1080.
  const auto source = RecordingCapture::pickedScreen(pick, {"pipewiresrc", ""});
  EXPECT_EQ(source.element, "pipewiresrc");
  EXPECT_EQ(source.pipeWireRemote, pick.remote);
  // The node number 57 is passed on as text.
  EXPECT_EQ(source.pipeWirePath, "57");
  EXPECT_EQ(source.width, 3024);
  EXPECT_EQ(source.height, 1964);
  auto unsized = pick;
  unsized.stream.size.reset();
  const auto fallback = RecordingCapture::pickedScreen(unsized, {"pipewiresrc", ""});
  EXPECT_EQ(fallback.width, 1920);
  EXPECT_EQ(fallback.height, 1080);

  platform::VirtualScheduler vs;
  testsupport::TempDir dir;
  const auto file = std::filesystem::path(dir.path()) / "rec.mp4";
  // Cancelled: nothing to start, nothing written.
  auto cancelled = std::make_unique<ScriptedPortal>();
  RecordingCapture none(std::move(cancelled), {"audiotestsrc", "is-live=true"}, {"videotestsrc", "is-live=true"});
  EXPECT_FALSE(testsupport::runTask(vs, none.choose()));
  // With no pick made, start() has to throw before it creates the file.
  EXPECT_THROW(testsupport::runTask(vs, none.start(file)), MicrophoneError);
  EXPECT_FALSE(std::filesystem::exists(file));

  auto scripted = std::make_unique<ScriptedPortal>();
  scripted->pick = pick;
  // Ownership moves into the capture below; this plain pointer is kept to count closes and is good
  // only while the capture lives.
  auto* portal = scripted.get();
  RecordingCapture capture(std::move(scripted), {"audiotestsrc", "is-live=true"}, {"videotestsrc", "is-live=true"});
  ASSERT_TRUE(testsupport::runTask(vs, capture.choose()));
  testsupport::runTask(vs, capture.start(file));
  EXPECT_EQ(portal->closes, 0);
  testsupport::runTask(vs, capture.stop(), std::chrono::milliseconds(30'000));
  // The session must stay open while recording and be closed by the stop; closing it more than
  // once is accepted.
  EXPECT_GE(portal->closes, 1);
  EXPECT_TRUE(capture.recordedSeconds());
  ASSERT_TRUE(capture.lastCounters());
  EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace

/*
 * Passes addresses, programs and file selections to the system and turns each failure into a
 * sentence, which the functions at the end show in an alert. They reach the system through
 * Desktop::current(), which reads one process-wide pointer and falls back to a system desktop
 * built on first use. open and start answer on return, while reveal answers through a callback,
 * either when the D-Bus reply comes or directly when there is nothing to show or no session bus.
 */
#include "Platform/Widgets/Desktop.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

#include <memory>

#include "Platform/Logging.h"
#include "Platform/MainQueue.h"

namespace platform {

namespace {

const Logger& desktopLog() {
  static const Logger logger("desktop");
  return logger;
}

// Returns a reference to the pointer itself, so that install can assign through it. Null stands
// for the system's desktop.
Desktop*& installed() {
  static Desktop* desktop = nullptr;
  return desktop;
}

// The address as a user would recognise it: no credentials, query or fragment (a sign-in's state stays out of view).
std::string shownAddress(const QUrl& url) {
  return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toDisplayString().toStdString();
}

// Works out the likely reason after the fact, since QDesktopServices::openUrl says only true or
// false. A missing file is tested before the folder case because isDir() is also false for a path
// that does not exist. A mailto address, being neither a file nor a web page, ends at "set up to
// open mailto links."
std::string refusalOf(const QUrl& url) {
  if (url.isLocalFile()) {
    const QFileInfo file(url.toLocalFile());
    const std::string path = QDir::toNativeSeparators(file.absoluteFilePath()).toStdString();
    if (!file.exists()) return "There is no " + path + ".";
    if (file.isDir()) return "No file manager is set up on this computer to open " + path + ".";
    return "No program on this computer is set up to open " + file.fileName().toStdString() + ".";
  }
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    return "No web browser is set up on this computer to open " + shownAddress(url) + ".";
  }
  return "No program on this computer is set up to open " + scheme.toStdString() + " links.";
}

class SystemDesktop final : public Desktop {
 public:
  HandOver open(const QUrl& url) override {
    // The scheme is tested as well because QUrl counts a relative reference such as "notes.txt" as
    // valid.
    if (!url.isValid() || url.scheme().isEmpty()) return HandOver::refused("The address is not valid.");
    if (QDesktopServices::openUrl(url)) return HandOver::accepted();
    return HandOver::refused(refusalOf(url));
  }

  HandOver start(const std::string& program, const std::vector<std::string>& arguments) override {
    const QString name = QString::fromStdString(program);
    // findExecutable searches PATH for a bare name; the second test admits an executable given by
    // a path relative to the working directory. Checking before the start lets the user read "not
    // installed" instead of a process error.
    if (QStandardPaths::findExecutable(name).isEmpty() && !QFileInfo(name).isExecutable()) {
      return HandOver::refused("The program " + program + " is not installed on this computer.");
    }
    QProcess process;
    process.setProgram(name);
    QStringList list;
    for (const auto& argument : arguments) list << QString::fromStdString(argument);
    process.setArguments(list);
    // A detached child does not belong to `process`, which can therefore go out of scope here
    // without ending it. Accepted means only that the program was launched; how it exits later is
    // not seen.
    if (process.startDetached()) return HandOver::accepted();
    return HandOver::refused("The program " + program + " could not be started (" +
                             process.errorString().toStdString() + ").");
  }

  bool handlesScheme(const std::string& scheme) override {
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QStringLiteral("x-scheme-handler/") + QString::fromStdString(scheme)});
    // This blocks the calling thread for up to a second, and a query that takes longer counts as
    // no handler. The short wait after kill() lets the process be reaped before `query` is
    // destroyed.
    if (!query.waitForFinished(1000)) {
      query.kill();
      query.waitForFinished(100);
      return false;
    }
    // A clean exit is not enough: the output must also name a program, so a blank answer counts as
    // no handler.
    return query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0 &&
           !query.readAllStandardOutput().trimmed().isEmpty();
  }

  void reveal(const std::vector<std::string>& paths, std::function<void(HandOver)> done) override {
    if (paths.empty()) {
      if (done) done(HandOver::accepted());
      return;
    }
    // The folder of the first file, when the file manager cannot select the files themselves.
    auto openFolder = [this, first = paths.front()] {
      // A folder is opened itself, a file through the folder that holds it: /srv/a/b.txt opens
      // /srv/a.
      const QFileInfo file(QString::fromStdString(first));
      return open(QUrl::fromLocalFile(file.isDir() ? file.absoluteFilePath() : file.absolutePath()));
    };
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      if (done) done(openFolder());
      return;
    }
    QStringList uris;
    for (const auto& p : paths) uris << QUrl::fromLocalFile(QString::fromStdString(p)).toString();
    auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                  QStringLiteral("/org/freedesktop/FileManager1"),
                                                  QStringLiteral("org.freedesktop.FileManager1"),
                                                  QStringLiteral("ShowItems"));
    message << uris << QString();
    // The call does not block. Without a reply within 5000 ms the watcher finishes with an error,
    // which leads to the folder fallback below.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, openFolder, done = std::move(done)] {
                       // The watcher has no parent, so it must free itself. deleteLater is needed
                       // because it is still emitting the signal, and this lambda's captures are
                       // used after this line.
                       watcher->deleteLater();
                       // No file manager answers on the bus: the folder goes to whatever opens folders.
                       HandOver answer = watcher->isError() ? openFolder() : HandOver::accepted();
                       if (done) done(std::move(answer));
                     });
  }
};

}  // namespace

Desktop& systemDesktop() {
  static SystemDesktop desktop;
  return desktop;
}

// Looks the pointer up on each call, so a newly installed desktop serves the very next hand-over.
Desktop& Desktop::current() {
  Desktop* desktop = installed();
  return desktop ? *desktop : systemDesktop();
}

// Takes no ownership: the caller keeps `desktop` alive while it is in place. Scopes must end in
// reverse order; with A then B installed, ending B puts A back and ending A puts back null.
Desktop* Desktop::install(Desktop* desktop) {
  Desktop* previous = installed();
  installed() = desktop;
  return previous;
}

void explainRefusal(const std::string& what, const HandOver& answer, QWidget* near) {
  assertMainThread();
  desktopLog().info("couldn't open " + what + ": " + answer.why);
  // `near` may be any widget inside a window; the alert is attached to the top-level window around
  // it.
  QWidget* parent = near ? near->window() : QApplication::activeWindow();
  auto* box = new QMessageBox(QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                              QString::fromStdString("Couldn't open " + what + "."), QMessageBox::Ok, parent);
  box->setObjectName(QStringLiteral("desktop-hand-over-failed"));
  box->setInformativeText(QString::fromStdString(answer.why));
  box->setAttribute(Qt::WA_DeleteOnClose);
  // open() shows the alert window-modal and returns at once, so the caller has its answer while
  // the alert is still up. The box frees itself on closing through WA_DeleteOnClose.
  box->open();
}

bool openOrExplain(const QUrl& url, const std::string& what, QWidget* near) {
  const HandOver answer = Desktop::current().open(url);
  if (!answer) explainRefusal(what, answer, near);
  return answer.taken;
}

bool startOrExplain(const std::string& program, const std::vector<std::string>& arguments, const std::string& what,
                    QWidget* near) {
  const HandOver answer = Desktop::current().start(program, arguments);
  if (!answer) explainRefusal(what, answer, near);
  return answer.taken;
}

// The callback may run before reveal returns (no paths, or no session bus) or seconds later, so it
// holds its own copy of `what` and a guarded pointer instead of references to the arguments.
void revealOrExplain(const std::vector<std::string>& paths, const std::string& what, QWidget* near) {
  QPointer<QWidget> guarded(near);
  Desktop::current().reveal(paths, [what, guarded](const HandOver& answer) {
    // When the view asked from is gone by then, the alert goes over the active window.
    if (!answer) explainRefusal(what, answer, guarded.data());
  });
}

}  // namespace platform

#include "Platform/Widgets/Desktop.h"

#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "TestSupport/Pump.h"

namespace {

// A desktop that answers every hand-over as told and keeps what it was handed; reveals answer on a later turn.
class ToldDesktop final : public platform::Desktop {
 public:
  std::optional<std::string> refusal;
  std::vector<std::string> handed;

  platform::HandOver open(const QUrl& url) override {
    handed.push_back(url.toString().toStdString());
    return answer();
  }
  platform::HandOver start(const std::string& program, const std::vector<std::string>&) override {
    handed.push_back(program);
    return answer();
  }
  bool handlesScheme(const std::string&) override { return true; }
  void reveal(const std::vector<std::string>& paths, std::function<void(platform::HandOver)> done) override {
    handed.push_back(paths.front());
    QMetaObject::invokeMethod(
        qApp, [done = std::move(done), answer = answer()] { done(answer); }, Qt::QueuedConnection);
  }

 private:
  platform::HandOver answer() const {
    return refusal ? platform::HandOver::refused(*refusal) : platform::HandOver::accepted();
  }
};

QMessageBox* shownAlert() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(top);
    if (box && box->isVisible() && box->objectName() == QStringLiteral("desktop-hand-over-failed")) return box;
  }
  return nullptr;
}

void closeAlerts() {
  while (QMessageBox* box = shownAlert()) box->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

// A refused hand-over says what could not be opened and why, over the window it was asked from; a taken one says
// nothing. The installed desktop is the one asked, and the system's is back once its scope ends.
TEST(Desktop, ARefusedHandOverSaysWhatCouldNotBeOpenedAndWhy) {
  ToldDesktop told;
  {
    platform::ScopedDesktop scope(told);
    EXPECT_EQ(&platform::Desktop::current(), &told);
    QWidget window;
    window.show();
    auto* inner = new QWidget(&window);

    EXPECT_TRUE(platform::openOrExplain(QUrl("https://example.test/page"), "the page", inner));
    EXPECT_EQ(shownAlert(), nullptr);

    told.refusal = "No web browser is set up on this computer.";
    EXPECT_FALSE(platform::openOrExplain(QUrl("https://example.test/page"), "the page", inner));
    QMessageBox* box = shownAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Couldn't open the page."));
    EXPECT_EQ(box->informativeText(), QStringLiteral("No web browser is set up on this computer."));
    EXPECT_EQ(box->parentWidget(), &window);
    closeAlerts();

    EXPECT_FALSE(platform::startOrExplain("x-terminal-emulator", {"-e", "ssh"}, "a terminal on dev", nullptr));
    ASSERT_NE(shownAlert(), nullptr);
    EXPECT_EQ(shownAlert()->text(), QStringLiteral("Couldn't open a terminal on dev."));
    closeAlerts();
    EXPECT_EQ(told.handed, (std::vector<std::string>{"https://example.test/page", "https://example.test/page",
                                                     "x-terminal-emulator"}));
  }
  EXPECT_EQ(&platform::Desktop::current(), &platform::systemDesktop());
}

// A reveal's answer comes later; a refusal is said then, also when the view it was asked from has gone meanwhile.
TEST(Desktop, ARefusedRevealIsSaidWhenTheAnswerComes) {
  ToldDesktop told;
  platform::ScopedDesktop scope(told);
  told.refusal = "No file manager is set up on this computer to open /tmp.";
  auto* view = new QWidget;
  view->show();
  platform::revealOrExplain({"/tmp/run.json"}, "the file manager", view);
  EXPECT_EQ(shownAlert(), nullptr);
  delete view;
  ASSERT_TRUE(testsupport::pumpUntil([] { return shownAlert() != nullptr; }));
  EXPECT_EQ(shownAlert()->text(), QStringLiteral("Couldn't open the file manager."));
  EXPECT_EQ(shownAlert()->informativeText(), QString::fromStdString(*told.refusal));
  closeAlerts();

  told.refusal.reset();
  platform::revealOrExplain({"/tmp/run.json"}, "the file manager");
  QCoreApplication::processEvents();
  EXPECT_EQ(shownAlert(), nullptr);
}

// The system's desktop starts programs with their arguments as given, and names a program that is not installed.
TEST(Desktop, TheSystemDesktopNamesAProgramThatIsNotInstalled) {
  platform::Desktop& system = platform::systemDesktop();
  const auto missing = system.start("orvek-no-such-program", {"--flag"});
  EXPECT_FALSE(missing.taken);
  EXPECT_EQ(missing.why, "The program orvek-no-such-program is not installed on this computer.");

  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string marker = (folder.path() + QStringLiteral("/started; not a shell")).toStdString();
  const auto started = system.start("touch", {marker});
  EXPECT_TRUE(started.taken) << started.why;
  EXPECT_TRUE(testsupport::pumpUntil([&] { return QFileInfo::exists(QString::fromStdString(marker)); }));

  const auto invalid = system.open(QUrl());
  EXPECT_FALSE(invalid.taken);
  EXPECT_EQ(invalid.why, "The address is not valid.");
}

// The copy-VM sheet as a real dialog on the offscreen platform, against the loopback service: a fresh random name
// on each showing, Copy enabled only with a name, Return does not copy, the refusal and the error drawn in the
// sheet, the busy indicator in place of Copy while copying (Escape then does not close it, Cancel does), and the
// pictures of the sheet empty, refused and copying under build/screens/.

#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <cmath>

#include "App/Look/AppStyle.h"
#include "App/Look/Colors.h"
#include "App/VM/CopyVMNames.h"
#include "App/VM/CopyVMView.h"
#include "CopyVMTestSupport.h"
#include "App/Look/LineField.h"
#include "TestSupport/ScreenPictures.h"

using namespace orvek;
using testsupport::HttpReply;

namespace {

// Drives the copy sheet through its widgets: tests type, click or send key events, then read what
// the widgets show and what the loopback service received. The fixture builds and shows the sheet,
// finds its children by object name and gathers the reports of new VMs in a list. Rendering and
// requests run on the virtual scheduler, so a test runs it until idle, or until a condition holds,
// before it checks their results. Pictures of the sheet are saved at some of these points.
void saveCopyVMPicture(QWidget* widget, const std::string& name) {
  // Lay the sheet out as the next event-loop turn would before it is drawn.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // An empty result counts as a picture that was not saved; the message then tells which one.
  EXPECT_FALSE(testsupport::savePicture(*widget, QString::fromStdString(name)).isEmpty()) << name;
}

// Delivers the press and the release directly to the widget, before this function returns. A key
// the widget ignores is passed on to its parents by Qt, so Return in a field can still reach the
// dialog around it.
void copyVMPressKey(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

class CopyVMViewTest : public copyvmtest::CopyVMServiceFixture {
 protected:
  void SetUp() override {
    // The base sets up the replies first, so a test that scripts nothing gets an available name
    // and a successful copy.
    CopyVMServiceFixture::SetUp();
    sheet = std::make_unique<CopyVMView>(api, "dev", [this](std::string name, std::optional<std::string> prompt) {
      created.emplace_back(std::move(name), std::move(prompt));
      // Read at the moment of the report, since visibility checked later could not tell which came
      // first, the closing or the report.
      closedBeforeCallback = !sheet->isVisible();
    });
    // A child widget is visible only while its window is shown, so the visibility checks in the
    // tests depend on this.
    sheet->show();
    vs.runUntilIdle();
    name = sheet->findChild<orvek::LineField*>("copy-vm-name-field");
    prompt = sheet->findChild<QPlainTextEdit*>("copy-vm-prompt-field");
    copy = sheet->findChild<QPushButton*>("copy-vm-copy");
    cancel = sheet->findChild<QPushButton*>("copy-vm-cancel");
    progress = sheet->findChild<QProgressBar*>("copy-vm-progress");
    validation = sheet->findChild<QLabel*>("copy-vm-name-validation");
    errorBox = sheet->findChild<QWidget*>("copy-vm-error");
    errorText = sheet->findChild<QLabel*>("copy-vm-error-text");
    // A child that is not found stops the test here: googletest does not run the test body after a
    // fatal failure in SetUp.
    ASSERT_TRUE(name && prompt && copy && cancel && progress && validation && errorBox && errorText);
  }
  // Members are destroyed in reverse order, so without this the sheet would outlive the list its
  // callback writes to.
  void TearDown() override { sheet.reset(); }

  // Sets the name as typing does and lets the sheet render.
  void type(const QString& text) {
    name->setText(text);
    vs.runUntilIdle();
  }
  void settleSheet() { vs.runUntilIdle(); }

  // Owns the widgets that the pointers below refer to; once it is reset or replaced, those
  // pointers dangle.
  std::unique_ptr<CopyVMView> sheet;
  orvek::LineField* name = nullptr;
  QPlainTextEdit* prompt = nullptr;
  QPushButton* copy = nullptr;
  QPushButton* cancel = nullptr;
  QProgressBar* progress = nullptr;
  QLabel* validation = nullptr;
  QWidget* errorBox = nullptr;
  QLabel* errorText = nullptr;
  std::vector<std::pair<std::string, std::optional<std::string>>> created;
  bool closedBeforeCallback = false;
};

TEST_F(CopyVMViewTest, EachShowingOffersARandomNameAndCopyNeedsAName) {
  const QString offered = name->text();
  ASSERT_FALSE(offered.isEmpty());
  const auto dash = offered.indexOf(QLatin1Char('-'));
  // A missing dash gives -1 and a leading one 0, so this asks for at least one character before
  // it.
  ASSERT_GT(dash, 0);
  EXPECT_EQ(sheet->findChild<QLabel*>("copy-vm-source")->text(), QStringLiteral("dev"));
  EXPECT_TRUE(copy->isVisible());
  EXPECT_TRUE(copy->isEnabled());
  EXPECT_FALSE(progress->isVisible());
  EXPECT_FALSE(validation->isVisible());
  EXPECT_FALSE(errorBox->isVisible());
  saveCopyVMPicture(sheet.get(), "copy-vm-sheet");

  type(QString());
  EXPECT_FALSE(copy->isEnabled());
  type(QStringLiteral("   "));
  EXPECT_TRUE(copy->isEnabled()) << "the untrimmed text counts";

  // Showing the sheet again replaces whatever was typed.
  type(QStringLiteral("typed-name"));
  // The same object is hidden and shown, so the new name has to come from the showing and not from
  // the constructor.
  sheet->hide();
  sheet->show();
  settleSheet();
  EXPECT_NE(name->text(), QStringLiteral("typed-name"));
  EXPECT_FALSE(name->text().isEmpty());
}

TEST_F(CopyVMViewTest, ReturnInTheNameFieldDoesNotCopy) {
  type(QStringLiteral("dev-copy"));
  // A copy that started would clear this error before its first request.
  sheet->model()->error.set(std::string("earlier failure"));
  name->setFocus();
  copyVMPressKey(name, Qt::Key_Return);
  // Qt gives the keypad's Enter a key code of its own, so both are tried.
  copyVMPressKey(name, Qt::Key_Enter);
  settleSheet();
  EXPECT_EQ(sheet->model()->error.peek(), std::optional<std::string>("earlier failure"));
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(sheet->isVisible());
}

TEST_F(CopyVMViewTest, ARefusalShowsUnderTheNameAndGoesWithTheNextEdit) {
  answerCheck(R"({"valid":true,"available":false,"message":"dev-copy is already taken."})");
  type(QStringLiteral("dev-copy"));
  copy->click();
  ASSERT_TRUE(vs.runUntil([&] { return validation->isVisible(); }));
  EXPECT_EQ(validation->text(), QStringLiteral("dev-copy is already taken."));
  EXPECT_TRUE(sheet->isVisible());
  // The name check comes before the copy command, and a refusal ends the copy there.
  EXPECT_TRUE(bodiesOf("/exec").empty());
  saveCopyVMPicture(sheet.get(), "copy-vm-sheet-name-taken");

  type(QStringLiteral("dev-copy-2"));
  EXPECT_FALSE(validation->isVisible());
}

TEST_F(CopyVMViewTest, AFailedCopyShowsTheErrorAndKeepsTheSheet) {
  // The name check keeps its default good answer, so the failure comes from the second request.
  setExec(HttpReply::json(500, R"({"error":"no room"})"));
  type(QStringLiteral("dev-copy"));
  prompt->setPlainText(QStringLiteral("Run the tests"));
  copy->click();
  ASSERT_TRUE(vs.runUntil([&] { return errorBox->isVisible(); }));
  // The text is made from the status alone; the "no room" of the reply body does not appear.
  EXPECT_EQ(errorText->text(), QStringLiteral("Server returned status 500"));
  EXPECT_TRUE(copy->isVisible());
  EXPECT_FALSE(progress->isVisible());
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(name->text(), QStringLiteral("dev-copy"));
  EXPECT_EQ(prompt->toPlainText(), QStringLiteral("Run the tests"));
  EXPECT_TRUE(created.empty());
  saveCopyVMPicture(sheet.get(), "copy-vm-sheet-error");
}

TEST_F(CopyVMViewTest, InTheDarkTheErrorAndTheSecondaryTextsStayReadable) {
  // The palette belongs to the whole application, so it is kept here and put back at the end for
  // the tests that follow.
  const QPalette before = QApplication::palette();
  QApplication::setPalette(darkPalette());
  // Built after the palette change and in place of the fixture's sheet. The fixture's widget
  // pointers are dead from here on, which is why the labels are looked up again below.
  sheet = std::make_unique<CopyVMView>(api, "dev", [](std::string, std::optional<std::string>) {});
  sheet->show();
  vs.runUntilIdle();
  // Set on the model directly, so both messages show at once without any request.
  sheet->model()->error.set(std::string("Server returned status 500"));
  sheet->model()->hostnameValidation.set(std::string("dev-copy is already taken."));
  vs.runUntilIdle();
  const QColor window = sheet->palette().color(QPalette::Window);
  for (const char* label : {"copy-vm-error-text", "copy-vm-name-validation", "copy-vm-source"}) {
    auto* shown = sheet->findChild<QLabel*>(label);
    ASSERT_NE(shown, nullptr) << label;
    EXPECT_TRUE(shown->isVisible()) << label;
    // Lightness runs from 0 to 255. With a window at 50, a text at 110 fails and one at 111
    // passes.
    EXPECT_GT(std::abs(shown->palette().color(QPalette::WindowText).lightness() - window.lightness()), 60) << label;
  }
  EXPECT_EQ(sheet->findChild<QLabel*>("copy-vm-error-text")->palette().color(QPalette::WindowText),
            color(ColorRole::error, sheet.get()));
  saveCopyVMPicture(sheet.get(), "copy-vm-sheet-error-dark");
  sheet.reset();
  QApplication::setPalette(before);
}

TEST_F(CopyVMViewTest, WhileCopyingOnlyCancelClosesTheSheet) {
  server.routeStream("POST", "/exec");  // the copy stays under way until the test answers
  type(QStringLiteral("dev-copy"));
  prompt->setPlainText(QStringLiteral("  Run the tests\n"));
  copy->click();
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  settleSheet();
  EXPECT_EQ(server.stream(0)->request().body, "cp 'dev' 'dev-copy'");
  EXPECT_TRUE(progress->isVisible());
  EXPECT_FALSE(copy->isVisible());
  saveCopyVMPicture(sheet.get(), "copy-vm-sheet-copying");

  // Two ways of dismissing are tried, the Escape key and a close request; both must leave the
  // sheet open.
  copyVMPressKey(sheet.get(), Qt::Key_Escape);
  sheet->close();
  settleSheet();
  EXPECT_TRUE(sheet->isVisible()) << "no interactive dismissal while copying";

  // Cancel hides the sheet but does not stop the copy, whose request is still open on the server.
  cancel->click();
  settleSheet();
  EXPECT_FALSE(sheet->isVisible());
  // The copy that was under way still finishes and still reports the new VM.
  server.stream(0)->sendHead(200, {{"Content-Type", "application/json"}});
  server.stream(0)->send("{}");
  server.stream(0)->end();
  ASSERT_TRUE(vs.runUntil([&] { return !created.empty(); }));
  EXPECT_EQ(created[0].first, "dev-copy");
  // The prompt was entered as "  Run the tests\n" and is reported without the surrounding
  // whitespace.
  EXPECT_EQ(created[0].second, std::optional<std::string>("Run the tests"));
}

TEST_F(CopyVMViewTest, ASuccessfulCopyClosesTheSheetBeforeReportingTheNewVM) {
  type(QStringLiteral("Dev-Copy"));
  copy->click();
  ASSERT_TRUE(vs.runUntil([&] { return !created.empty(); }));
  EXPECT_TRUE(closedBeforeCallback);
  // The name goes out in lower case, both in the command and in the report: "Dev-Copy" becomes
  // "dev-copy".
  EXPECT_EQ(created[0].first, "dev-copy");
  // A prompt left blank is reported as no prompt, not as an empty string.
  EXPECT_EQ(created[0].second, std::nullopt);
  EXPECT_EQ(bodiesOf("/exec"), std::vector<std::string>{"cp 'dev' 'dev-copy'"});
}

TEST_F(CopyVMViewTest, ThePromptGrowsFromThreeToEightLines) {
  // The height of the empty prompt, which already has room for three lines.
  const int small = prompt->height();
  prompt->setPlainText(QStringLiteral("1\n2\n3\n4\n5"));
  // Read without running the scheduler, so the height has to follow the text at once.
  const int five = prompt->height();
  EXPECT_GT(five, small);
  prompt->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12"));
  const int many = prompt->height();
  EXPECT_GT(many, five);
  prompt->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16"));
  EXPECT_EQ(prompt->height(), many) << "eight lines at most; the rest scrolls";
  prompt->setPlainText(QString());
  EXPECT_EQ(prompt->height(), small);
}

}  // namespace

// The viewer tab view on the offscreen platform: its states (loading, a downloaded text or Markdown file, "Couldn't
// Load") and "Open With Default App", which asks before opening anything that is not a document or an image.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtGui/QTextDocument>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QToolButton>

#include <cstdlib>

#include "App/Rich/Views/ViewerTabView.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/MarkdownTableView.h"
#include "Platform/UserDefaults.h"
#include "Platform/Paths.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/Pump.h"
#include "TestSupport/TempDir.h"

using namespace orvek;
using testsupport::HttpReply;

namespace {

// Pictures go below ORVEK_BINARY_DIR, or below the current directory when that variable is unset
// or empty. mkpath also succeeds when the folder is already there, so each test can call this
// again: "viewer-text" gives ui-pictures/viewer-text.png.
QString viewerPicturePath(const QString& name) {
  const char* binary = std::getenv("ORVEK_BINARY_DIR");
  QDir dir(binary && *binary ? QString::fromUtf8(binary) : QDir::currentPath());
  dir.mkpath("ui-pictures");
  return dir.filePath("ui-pictures/" + name + ".png");
}

// The order of the members matters, because they are built from top to bottom: the temporary
// folder exists before the paths root points at it, and the scheduler before it is installed and
// handed to the caches. The views are locals of the tests, so they are destroyed before the
// settings and caches they refer to.
class ViewerTabWidgetTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  platform::ScopedPathsRoot paths{dir.path()};
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  // The settings and Markdown caches the views are given, as the feed gives the app's.
  platform::UserDefaults& settings = platform::UserDefaults::standard();
  MarkdownCaches markdownCaches{vs, measureMarkdownTableCell};

  // The view holds a pointer to the fixture's caches and must not outlive the fixture. The tests
  // register the route before they call this, so the server can already answer when the file is
  // requested.
  std::unique_ptr<ViewerTabView> viewOf(const std::string& path, const std::string& name) {
    auto model = std::make_shared<ViewerTabModel>(
        ViewedContent::remoteFile(server.url(path).toString().toStdString(), name), name, std::nullopt);
    auto view = std::make_unique<ViewerTabView>(model, settings, &markdownCaches);
    view->resize(640, 400);
    view->show();
    return view;
  }
  // Stops at either outcome, a downloaded file or a failure, so true does not mean that the load
  // succeeded. The 404 case below waits with it too.
  bool settle(ViewerTabView& view) {
    return vs.runUntil([&] { return view.model().localFile.peek().has_value() || view.model().failed.peek(); });
  }
};

}  // namespace

TEST_F(ViewerTabWidgetTest, TextFileFailureAndOpeningWithConfirmation) {
  server.route("GET", "/notes.txt", HttpReply::text(200, "Line one\nLine two"));
  server.route("GET", "/gone.txt", HttpReply::text(404, "gone"));
  server.route("GET", "/setup.sh", HttpReply::text(200, "#!/bin/sh\necho hi"));

  auto text = viewOf("/notes.txt", "notes.txt");
  ASSERT_TRUE(settle(*text));
  // settle watches only the model. This further pump lets the view react to the result before its
  // child widgets are looked up.
  vs.pump();
  auto* editor = text->findChild<QPlainTextEdit*>("mac-viewer-text");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->toPlainText(), "Line one\nLine two");
  EXPECT_TRUE(text->findChild<QToolButton*>("mac-viewer-open")->isVisibleTo(text.get()));
  EXPECT_FALSE(text->findChild<QToolButton*>("mac-viewer-copy-html")->isVisibleTo(text.get()));
  text->grab().save(viewerPicturePath("viewer-text"));
  int asked = 0;
  std::vector<QUrl> opened;
  // The comma expression counts the question and then answers no. A file that is opened in spite
  // of this answer was therefore opened without asking.
  text->confirmOpen = [&](const QString&) { return ++asked, false; };
  text->openFile = [&](const QUrl& u) { opened.push_back(u); };
  text->openWithDefaultApp();
  EXPECT_EQ(asked, 0);
  ASSERT_EQ(opened.size(), 1u);

  auto script = viewOf("/setup.sh", "setup.sh");
  ASSERT_TRUE(settle(*script));
  script->confirmOpen = [&](const QString&) { return ++asked, false; };
  script->openFile = [&](const QUrl& u) { opened.push_back(u); };
  script->openWithDefaultApp();
  // Both views share the counter and the list. The text file left them at 0 questions and 1 opened
  // file; the script raises the questions to 1 and adds no file.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(opened.size(), 1u);  // refused: not opened

  auto gone = viewOf("/gone.txt", "gone.txt");
  // The 404 reply ends the wait through the model's failed flag, since no local file appears.
  ASSERT_TRUE(settle(*gone));
  vs.pump();
  EXPECT_NE(gone->findChild<QWidget*>("mac-viewer-failed"), nullptr);
  EXPECT_FALSE(gone->findChild<QToolButton*>("mac-viewer-open")->isVisibleTo(gone.get()));
  gone->grab().save(viewerPicturePath("viewer-failed"));
}

TEST_F(ViewerTabWidgetTest, MarkdownFilesShowFormattedAndFollowTheTextSizeStep) {
  const std::string markdown = "# Release notes\n\nSome **bold** words and a list:\n\n- one\n- two\n\n```\ncode line\n```\n";
  server.route("GET", "/notes.md", HttpReply::text(200, markdown));
  server.route("GET", "/plain.txt", HttpReply::text(200, markdown));
  // The parse is ready, as it is once the background repair has run.
  markdownCaches.prewarm(markdown);
  // The step lives in the shared standard settings, so a value left by another test would shift
  // the start. With the key removed the reader begins at step 3, which the count further down
  // relies on.
  settings.removeObject("markdownReader.textSizeStep");

  auto view = viewOf("/notes.md", "notes.md");
  ASSERT_TRUE(settle(*view));
  vs.pump();
  // Looked up as a plain QWidget, because the class behind this name varies: here it contains a
  // FormattedTextView, while the large file further down gets a QTextBrowser with the same name.
  auto* reader = view->findChild<QWidget*>("markdown-document");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(view->findChild<QPlainTextEdit*>("mac-viewer-text"), nullptr);
  auto* formatted = reader->findChild<FormattedTextView*>();
  ASSERT_NE(formatted, nullptr);
  EXPECT_EQ(formatted->text(), markdown);
  auto* heading = formatted->findChild<QWidget*>("markdown-heading");
  ASSERT_NE(heading, nullptr);
  EXPECT_NE(formatted->findChild<QWidget*>("markdown-bullet-list"), nullptr);
  EXPECT_NE(formatted->findChild<QWidget*>("markdown-code-block"), nullptr);
  auto* larger = view->findChild<QToolButton*>("markdown-document-larger");
  ASSERT_TRUE(larger->isVisibleTo(view.get()));
  view->grab().save(viewerPicturePath("viewer-markdown"));

  // A larger step draws the document larger.
  const int before = heading->fontMetrics().height();
  larger->click();
  larger->click();
  vs.pump();
  // Deferred deletes run only when their events are delivered. Without this line the old document
  // could still be a child of the view and be found first. The earlier heading and formatted
  // pointers must not be used from here on, which is why the old height was saved as a number.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the replaced document goes
  auto* bigger = view->findChild<QWidget*>("markdown-document")->findChild<FormattedTextView*>();
  ASSERT_NE(bigger, nullptr);
  auto* biggerHeading = bigger->findChild<QWidget*>("markdown-heading");
  ASSERT_NE(biggerHeading, nullptr);
  EXPECT_GT(biggerHeading->fontMetrics().height(), before);
  // Two presses from the default: 3 to 4 to 5.
  EXPECT_EQ(settings.integerForKey("markdownReader.textSizeStep"), 5);
  settings.removeObject("markdownReader.textSizeStep");

  // Task-list items show check boxes; the buttons change the step of every reader through the one setting.
  server.route("GET", "/tasks.md", HttpReply::text(200, "- [ ] open\n- [x] done\n"));
  auto tasks = viewOf("/tasks.md", "tasks.md");
  ASSERT_TRUE(settle(*tasks));
  vs.pump();
  auto* taskText = tasks->findChild<QWidget*>("markdown-document")->findChild<FormattedTextView*>();
  ASSERT_NE(taskText, nullptr);
  // The view's text already has the box characters in place of the brackets, while the list
  // hyphens remain. The checked box is followed by U+FE0E, which asks for the text form of the
  // character instead of the emoji.
  EXPECT_EQ(QString::fromStdString(taskText->text()),
            QString::fromUtf8("- \u2610 open\n- \u2611\uFE0E done\n"));
  // 12 lies above the last step, 8. The reader treats it as the last step, so the larger button is
  // off, and one press of the smaller button stores 8, not 11 or 7.
  settings.set("markdownReader.textSizeStep", std::int64_t{12});
  // The new view is complete before the assignment destroys the old one, so both exist for a
  // moment. taskText belongs to the old view and is not valid after this line.
  tasks = viewOf("/tasks.md", "tasks.md");
  ASSERT_TRUE(settle(*tasks));
  vs.pump();
  EXPECT_FALSE(tasks->findChild<QToolButton*>("markdown-document-larger")->isEnabled());
  tasks->findChild<QToolButton*>("markdown-document-smaller")->click();
  EXPECT_EQ(settings.integerForKey("markdownReader.textSizeStep"), 8);
  settings.removeObject("markdownReader.textSizeStep");

  // The same text in a file that is not Markdown stays plain.
  auto plain = viewOf("/plain.txt", "plain.txt");
  ASSERT_TRUE(settle(*plain));
  vs.pump();
  EXPECT_EQ(plain->findChild<QWidget*>("markdown-document"), nullptr);
  ASSERT_NE(plain->findChild<QPlainTextEdit*>("mac-viewer-text"), nullptr);
}

TEST_F(ViewerTabWidgetTest, ALargeMarkdownFileIsPreparedOffTheMainThreadAsOneDocument) {
  std::string markdown;
  // Each part takes about 45 bytes, so passing 307,200 bytes needs nearly 7,000 parts.
  for (int i = 0; markdown.size() < 300 * 1024; ++i) {
    markdown += "## Part " + std::to_string(i) + "\n\n- [ ] task " + std::to_string(i) + "\n\nSome *text*.\n\n";
  }
  server.route("GET", "/big.md", HttpReply::text(200, markdown));
  auto view = viewOf("/big.md", "big.md");
  ASSERT_TRUE(settle(*view));
  vs.pump();
  // A busy bar first, then the text browser with the prepared document.
  ASSERT_TRUE(testsupport::pumpUntil([&] {
    // Each check first runs the work that is ready on the virtual scheduler, and pumpUntil repeats
    // the check until the browser exists. A single pump as in the tests above would not wait for
    // the prepared document.
    vs.runUntilIdle();
    return view->findChild<QTextBrowser*>("markdown-document") != nullptr;
  }));
  auto* browser = view->findChild<QTextBrowser*>("markdown-document");
  // The text starts without the "## " of the source, so the browser holds formatted Markdown and
  // not the raw file.
  EXPECT_TRUE(browser->toPlainText().startsWith("Part 0"));
  EXPECT_TRUE(browser->toPlainText().contains(QString(QChar(0x2610)) + " task 1"));
  view->grab().save(viewerPicturePath("viewer-markdown-large"));
  // pointSizeF is -1 for a font whose size was set in pixels, so the pixel size stands in. The
  // comparison below means something only when both fonts use the same unit.
  const auto size = [](const QFont& f) { return f.pointSizeF() > 0 ? f.pointSizeF() : f.pixelSize(); };
  const double before = size(browser->document()->defaultFont());
  view->findChild<QToolButton*>("markdown-document-larger")->click();
  // Only deferred deletes are delivered here, so that the lookup does not return the browser that
  // was replaced by the click.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  auto* again = view->findChild<QTextBrowser*>("markdown-document");
  ASSERT_NE(again, nullptr);
  EXPECT_GT(size(again->document()->defaultFont()), before);
  settings.removeObject("markdownReader.textSizeStep");
}

TEST_F(ViewerTabWidgetTest, TheSizeButtonsOfOneReaderChangeEveryOpenReader) {
  server.route("GET", "/a.md", HttpReply::text(200, "# A\n\ntext\n"));
  server.route("GET", "/b.md", HttpReply::text(200, "# B\n\ntext\n"));
  settings.removeObject("markdownReader.textSizeStep");
  auto first = viewOf("/a.md", "a.md");
  // Both readers are open before the first press. The second one therefore has to notice the
  // changed setting; reading it once at creation would not be enough.
  auto second = viewOf("/b.md", "b.md");
  ASSERT_TRUE(settle(*first));
  ASSERT_TRUE(settle(*second));
  vs.pump();
  // Five presses lead from the default 3 to the last step, 8. The button is looked up again each
  // time, so the loop does not depend on it surviving a step.
  for (int i = 0; i < 5; ++i) first->findChild<QToolButton*>("markdown-document-larger")->click();
  // The change may travel through the virtual scheduler and through the event queue, so both are
  // emptied before the second reader is checked.
  vs.runUntilIdle();
  testsupport::pumpPending();
  EXPECT_EQ(settings.integerForKey("markdownReader.textSizeStep"), 8);
  // The other reader follows: at the last step its larger button is off too.
  EXPECT_FALSE(second->findChild<QToolButton*>("markdown-document-larger")->isEnabled());
  settings.removeObject("markdownReader.textSizeStep");
}

// A photo the agent saved as HEIC shows as the image, decoded through libheif like the transcript's images.
TEST_F(ViewerTabWidgetTest, AHeicPhotoShowsAsAnImage) {
  // Without the variable the path starts at the current directory, which works when the test runs
  // from the source root.
  const char* root = std::getenv("ORVEK_SOURCE_DIR");
  QFile file(QString::fromLocal8Bit(root ? root : ".") + "/App/Networking/tests/resources/quadrants-64x48.heic");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "set ORVEK_SOURCE_DIR";
  const QByteArray heic = file.readAll();
  // toStdString goes by the length of the array, so zero bytes in the picture are kept. The
  // explicit content type marks the body as an image although the helper is named for text.
  server.route("GET", "/photo.heic", HttpReply::text(200, heic.toStdString(), "image/heic"));

  auto view = viewOf("/photo.heic", "photo.heic");
  ASSERT_TRUE(settle(*view));
  vs.pump();
  auto* shown = view->findChild<QLabel*>("mac-viewer-image");
  ASSERT_NE(shown, nullptr);
  // The pixmap keeps the picture's own 64 by 48 pixels and is not scaled up to the 640 by 400
  // view.
  EXPECT_EQ(shown->pixmap().size(), QSize(64, 48));
  EXPECT_EQ(view->findChild<QPlainTextEdit*>("mac-viewer-text"), nullptr);
  view->grab().save(viewerPicturePath("viewer-heic-photo"));
}

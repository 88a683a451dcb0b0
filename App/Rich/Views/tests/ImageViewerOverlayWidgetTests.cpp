// The image viewer over a window's content, with real widgets on the offscreen platform: what it shows for one and
// for several images, its keys and buttons, a box dragged on the image becoming a comment in the draft, and the
// backdrop closing it while the image does not.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <string>
#include <vector>

#include "App/Rich/Views/ImageViewerOverlay.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/Pump.h"

using namespace orvek;

namespace {

// The yellow box runs from a quarter to three quarters of each side: for 640 by 400 it starts at
// (160, 100) and measures 320 by 200, the same part the drag test selects.
QImage chart(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(QColor(40, 120, 200));
  QPainter p(&image);
  p.fillRect(w / 4, h / 4, w / 2, h / 2, QColor(240, 200, 60));
  return image;
}

// Pictures are for looking at, not compared: the result of the save is dropped, so a directory
// that can't be written fails no test. Without ORVEK_BINARY_DIR they go under the current
// directory.
void savePicture(QWidget* w, const QString& name) {
  const QString dir = qEnvironmentVariable("ORVEK_BINARY_DIR", ".") + "/ui-pictures";
  QDir().mkpath(dir);
  w->grab().save(dir + "/" + name + ".png");
}

// Puts a real overlay over a 900 by 600 window, with loading on a virtual scheduler. The window
// owns the overlay as its child; `overlay` is only a borrowed pointer. Tests drive `viewer`, call
// settle(), then read the widgets.
class ImageViewerOverlayTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  QWidget window;
  ImageViewer viewer;
  std::vector<std::string> drafted;
  ImageViewerOverlay* overlay = nullptr;

  ImageViewerOverlayTest() {
    window.resize(900, 600);
    overlay = new ImageViewerOverlay(
        viewer,
        [](QUrl url, std::optional<std::string>, std::vector<QUrl>) -> QCoro::Task<std::optional<QImage>> {
          if (url.toString().contains("missing")) co_return std::nullopt;
          co_return chart(640, 400);
        },
        &window);
    window.show();
  }
  // Work still queued runs here, while the viewer, window and scheduler it may touch are alive.
  ~ImageViewerOverlayTest() override { settle(); }

  // Scheduler tasks can post Qt events and Qt events can start tasks, so the two queues are
  // drained in turn. Four rounds bound the loop; a longer chain between the queues would need
  // more.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      vs.runUntilIdle();
      testsupport::pumpPending();
    }
  }
  // Collects each comment text in `drafted` and returns true. The callback holds `this`, so it
  // must not outlive the fixture.
  ImageCommentDestination destination() {
    return ImageCommentDestination{"this chat", [this](const std::string& t) {
                                     drafted.push_back(t);
                                     return true;
                                   },
                                   std::string("https://vm.test/")};
  }
  // Looks only below the overlay and gives nullptr when nothing has that name. The comment sheet
  // is therefore searched for from the window instead.
  template <typename T>
  T* child(const char* name) const {
    return overlay->findChild<T*>(QString::fromLatin1(name));
  }
};

TEST_F(ImageViewerOverlayTest, SiblingsKeysAndClosing) {
  std::vector<ImageViewer::Item> items;
  for (const char* n : {"one.png", "two.png", "missing.png"}) {
    items.push_back(ImageViewer::Item{QUrl(QString("https://vm.test/api/message/m/file?path=") + n), {}, n, {}});
  }
  EXPECT_FALSE(overlay->isVisible());
  // Opening with the second item shows that the position comes from the item's place among its
  // siblings: "2 of 3", not "1 of 3".
  viewer.open(items[1], items, std::string("tok"), std::nullopt);
  settle();
  ASSERT_TRUE(overlay->isVisible());
  EXPECT_EQ(overlay->geometry(), window.rect());
  EXPECT_EQ(child<QLabel>("mac-image-viewer-position")->text(), "2 of 3");
  EXPECT_EQ(child<QLabel>("mac-image-viewer-name")->text(), "two.png");
  EXPECT_TRUE(child<QToolButton>("mac-image-viewer-next")->isVisible());
  EXPECT_FALSE(child<QToolButton>("mac-image-viewer-comment")->isVisible());  // no destination
  // Asserted rather than expected, as the zoom checks below dereference content().
  ASSERT_TRUE(overlay->content() && overlay->content()->loaded());
  savePicture(&window, "image-viewer-siblings");

  // Moves from the second image to "missing.png", whose load yields nothing: the failure label
  // appears and saving is not offered.
  QTest::keyClick(overlay, Qt::Key_Right);
  settle();
  EXPECT_EQ(child<QLabel>("mac-image-viewer-position")->text(), "3 of 3");
  EXPECT_TRUE(child<QLabel>("mac-image-viewer-failed")->isVisible());
  EXPECT_FALSE(child<QToolButton>("mac-image-viewer-save")->isVisible());
  savePicture(&window, "image-viewer-failed");
  QTest::keyClick(overlay, Qt::Key_Right);  // wraps to the first
  settle();
  EXPECT_EQ(child<QLabel>("mac-image-viewer-position")->text(), "1 of 3");

  // One step up from the fitted zoom of 1 gives 1.25; Ctrl+0 returns to exactly 1.
  QTest::keyClick(overlay, Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(overlay->content()->zoom(), 1.25);
  QTest::keyClick(overlay, Qt::Key_0, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(overlay->content()->zoom(), 1);

  // A click on the image keeps the viewer; on the backdrop it closes.
  QTest::mouseClick(overlay, Qt::LeftButton, {}, overlay->shownFrame().center().toPoint());
  settle();
  EXPECT_TRUE(viewer.isOpen());
  // Eight pixels in from the bottom left corner lies outside the shown image, so this press lands
  // on the backdrop.
  QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(8, overlay->height() - 8));
  settle();
  EXPECT_FALSE(viewer.isOpen());
  EXPECT_FALSE(overlay->isVisible());

  // An empty sibling list is valid input and counts as a single image.
  viewer.open(items[0], {}, std::nullopt, std::nullopt);
  settle();
  EXPECT_FALSE(child<QLabel>("mac-image-viewer-position")->isVisible());  // one image: no position, no arrows
  EXPECT_FALSE(child<QToolButton>("mac-image-viewer-next")->isVisible());
  QTest::keyClick(overlay, Qt::Key_Escape);
  settle();
  EXPECT_FALSE(viewer.isOpen());
}

// The controls don't exist until a first opening, so lookups before it give nullptr instead of a
// hidden widget. Code that reaches for them must allow for that.
TEST_F(ImageViewerOverlayTest, TheBarAndArrowsAreMadeWithTheFirstOpeningAndLaidOutAcrossTheWindow) {
  settle();
  EXPECT_EQ(child<QWidget>("mac-image-viewer-bar"), nullptr);
  EXPECT_EQ(child<QToolButton>("mac-image-viewer-close"), nullptr);
  EXPECT_FALSE(overlay->grab().isNull());  // drawn while never opened: the backdrop alone

  const ImageViewer::Item item{QUrl("https://vm.test/api/message/m/file?path=one.png"), {}, "one.png", {}};
  viewer.open(item, {item}, std::nullopt, std::nullopt);
  settle();
  auto* bar = child<QWidget>("mac-image-viewer-bar");
  ASSERT_NE(bar, nullptr);
  // The bar takes the window's full width but only the height it asks for.
  EXPECT_EQ(bar->geometry(), QRect(0, 0, window.width(), bar->sizeHint().height()));
  ASSERT_NE(child<QToolButton>("mac-image-viewer-close"), nullptr);
  EXPECT_TRUE(child<QToolButton>("mac-image-viewer-close")->isVisible());
  EXPECT_TRUE(child<QToolButton>("mac-image-viewer-save")->isVisible());
  QTest::keyClick(overlay, Qt::Key_Escape);
  settle();
  EXPECT_FALSE(viewer.isOpen());
  viewer.open(item, {item}, std::nullopt, std::nullopt);  // a second opening keeps the same bar
  settle();
  // Comparing the pointer shows that the bar was kept, and the count below that no second one was
  // added beside it.
  EXPECT_EQ(child<QWidget>("mac-image-viewer-bar"), bar);
  EXPECT_EQ(overlay->findChildren<QWidget*>(QStringLiteral("mac-image-viewer-bar")).size(), 1);
}

// Follows one comment from mouse press to draft text: the drag sets a box, the release brings up
// the sheet, and its button hands the quoted region and the typed words to the destination.
TEST_F(ImageViewerOverlayTest, ADraggedBoxBecomesACommentInTheDraft) {
  ImageViewer::Item shot{QUrl("https://vm.test/api/message/m/file?path=/tmp/shot.png"), chart(640, 400), "shot.png",
                         {}};
  viewer.open(shot, {}, std::nullopt, destination());
  settle();
  EXPECT_EQ(child<QLabel>("mac-image-viewer-comment-status")->text(), "Drag on the image to comment");
  // The corners are taken as fractions of the fitted frame, so the test holds whatever size the
  // image is fitted to.
  const QRectF frame = overlay->fittedFrame();
  const QPoint from = (frame.topLeft() + QPointF(frame.width() * 0.25, frame.height() * 0.25)).toPoint();
  const QPoint to = (frame.topLeft() + QPointF(frame.width() * 0.75, frame.height() * 0.75)).toPoint();
  QTest::mousePress(overlay, Qt::LeftButton, {}, from);
  // Built by hand so that it states the left button as held, which makes it a drag. sendEvent
  // delivers it before returning, so the box can be checked without settling.
  QMouseEvent move(QEvent::MouseMove, QPointF(to), overlay->mapToGlobal(QPointF(to)), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(overlay, &move);
  ASSERT_TRUE(overlay->content()->dragBox());
  savePicture(&window, "image-viewer-dragging");
  QTest::mouseRelease(overlay, Qt::LeftButton, {}, to);
  settle();
  auto* sheet = window.findChild<QDialog*>("mac-image-viewer-comment-sheet");
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(sheet->isVisible());
  savePicture(sheet, "image-viewer-comment-sheet");
  auto* field = sheet->findChild<QPlainTextEdit*>();
  ASSERT_TRUE(field);
  field->setPlainText("the legend overlaps the bars");
  // Starts from whichever push button is found first; the loop then replaces it with the one whose
  // text contains "Add".
  auto* add = sheet->findChild<QPushButton*>(QString(), Qt::FindChildrenRecursively);
  for (auto* button : sheet->findChildren<QPushButton*>()) {
    if (button->text().contains("Add")) add = button;
  }
  ASSERT_TRUE(add);
  add->click();
  settle();
  ASSERT_EQ(drafted.size(), 1u);
  // The quote names the path from the URL's query, /tmp/shot.png, not the item's name "shot.png".
  // The typed words follow on a line of their own.
  EXPECT_TRUE(drafted[0].starts_with("> image /tmp/shot.png [region ")) << drafted[0];
  EXPECT_TRUE(drafted[0].ends_with("\nthe legend overlaps the bars")) << drafted[0];
  EXPECT_EQ(overlay->content()->commentedBoxes(0).size(), 1u);
  EXPECT_EQ(child<QLabel>("mac-image-viewer-comment-status")->text(), "1 comment added to the draft");
  savePicture(&window, "image-viewer-commented");

  // The whole image, then cancelled: nothing more reaches the draft.
  child<QToolButton>("mac-image-viewer-comment")->click();
  settle();
  // Looked up afresh, since the pointer from the first comment can't be relied on after that sheet
  // was closed.
  sheet = window.findChild<QDialog*>("mac-image-viewer-comment-sheet");
  ASSERT_TRUE(sheet);
  sheet->reject();
  settle();
  // Cancelling must also clear the pending comment, not merely leave the draft at its one entry.
  EXPECT_FALSE(overlay->content()->pending());
  EXPECT_EQ(drafted.size(), 1u);
}

}  // namespace

// The window's image viewer on the virtual clock: siblings and stepping, loading the current item, zoom and pan,
// region comments into a fake draft, and the exported PNG's name and folder.
#include <gtest/gtest.h>

#include <QtCore/QFileInfo>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "App/Rich/ImageViewer.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/Pump.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace {

// Every picture is plain red, so the tests tell pictures apart by their size or cache key, never
// by their content.
QImage solid(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(Qt::red);
  return image;
}

// A null url leaves the item's QUrl empty, which stands for a picture that exists only in memory.
ImageViewer::Item item(const char* url, std::string name = "shot.png") {
  ImageViewer::Item i;
  if (url) i.url = QUrl(url);
  i.name = std::move(name);
  return i;
}

// None of the three carries a picture, so one that turns up in a request came from the clicked
// item.
std::vector<ImageViewer::Item> siblings() { return {item("https://a/1.png", "1"), item("https://a/2.png", "2"), item("https://a/3.png", "3")}; }

TEST(ImageViewerModel, OpeningSelectsTheMatchingSiblingElseShowsTheItemAlone) {
  ImageViewer viewer;
  auto clicked = item("https://a/2.png", "clicked");
  clicked.image = solid(4, 4);
  viewer.open(clicked, siblings(), std::string("T"), std::nullopt);
  ASSERT_TRUE(viewer.request.peek());
  EXPECT_EQ(viewer.request.peek()->index, 1u);
  EXPECT_EQ(viewer.request.peek()->items.size(), 3u);
  // Copies of a QImage that share their pixels have the same cache key, so equal keys prove that
  // this is the clicked picture itself and not a new one of the same size.
  EXPECT_EQ(viewer.request.peek()->current().image.cacheKey(), clicked.image.cacheKey());  // carried in
  // The match goes by URL, not by name: the sibling keeps its own name "2" and takes only the
  // picture from the item named "clicked".
  EXPECT_EQ(viewer.request.peek()->current().name, "2");
  EXPECT_TRUE(viewer.request.peek()->items[0].image.isNull());
  EXPECT_EQ(viewer.request.peek()->authToken, std::optional<std::string>("T"));

  // An unknown URL and a missing one both end in a list of one item. Opening again replaces the
  // earlier request without a close in between.
  for (const auto& alone : {item("https://a/9.png"), item(nullptr)}) {
    viewer.open(alone, siblings(), std::nullopt, std::nullopt);
    EXPECT_EQ(viewer.request.peek()->items.size(), 1u);
    EXPECT_EQ(viewer.request.peek()->index, 0u);
    viewer.step(1);  // one item: nothing happens
    EXPECT_EQ(viewer.request.peek()->index, 0u);
  }
  // A sibling without a URL never matches an item without one.
  auto memoryOnly = item(nullptr);
  viewer.open(memoryOnly, {item(nullptr), item("https://a/1.png")}, std::nullopt, std::nullopt);
  EXPECT_EQ(viewer.request.peek()->items.size(), 1u);
}

TEST(ImageViewerModel, SteppingWrapsAroundAndAnEqualRequestNotifiesNobody) {
  ImageViewer viewer;
  viewer.step(1);  // closed: nothing
  EXPECT_FALSE(viewer.isOpen());
  viewer.open(item("https://a/1.png"), siblings(), std::nullopt, std::nullopt);
  // Opened at index 0, so one step back wraps to the last of the three items, index 2.
  viewer.step(-1);
  EXPECT_EQ(viewer.request.peek()->index, 2u);
  viewer.step(1);
  EXPECT_EQ(viewer.request.peek()->index, 0u);
  // Three steps through three items come back to the start: 0, 1, 2, 0.
  viewer.step(1);
  viewer.step(1);
  viewer.step(1);
  EXPECT_EQ(viewer.request.peek()->index, 0u);
  // set reports whether the value changed. Storing an equal request returns false.
  EXPECT_FALSE(viewer.request.set(viewer.request.peek()));
  viewer.close();
  EXPECT_FALSE(viewer.isOpen());
}

// The loader and the draft's append both capture the fixture and write into its lists, so the
// content objects must not outlive it. They are locals of the tests, which ensures that.
class ImageViewerContentTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  ImageViewer viewer;
  std::map<std::string, QImage> served;  // URL -> image; absent: the fetch fails
  std::vector<std::string> fetched;
  std::vector<std::string> tokens;
  std::vector<std::string> drafted;

  // Runs the clock and the main queue until neither has work left.
  void settle() {
    // Work on the scheduler can post to the main queue and the other way round, so one pass may
    // leave something behind. The number of passes is fixed at four; a longer chain of hand-overs
    // would need more.
    for (int i = 0; i < 4; ++i) {
      vs.runUntilIdle();
      testsupport::pumpPending();
    }
  }

  ImageViewerContent::Loader loader() {
    return [this](QUrl url, std::optional<std::string> token, std::vector<QUrl>) -> QCoro::Task<std::optional<QImage>> {
      // The request is recorded before the lookup, so fetches that fail are counted as well. A
      // missing token is recorded as "-", which keeps both lists the same length.
      fetched.push_back(url.toString().toStdString());
      tokens.push_back(token.value_or("-"));
      const auto it = served.find(url.toString().toStdString());
      if (it == served.end()) co_return std::nullopt;
      co_return it->second;
    };
  }
  ImageCommentDestination destination() {
    ImageCommentDestination d;
    // Returning true tells the caller that the draft took the text.
    d.append = [this](const std::string& text) {
      drafted.push_back(text);
      return true;
    };
    d.drevanURL = "https://a/";
    return d;
  }
};

TEST_F(ImageViewerContentTest, LoadsTheCurrentItemAndDropsALateImageOfAnotherOne) {
  served["https://a/1.png"] = solid(8, 6);
  served["https://a/2.png"] = solid(5, 5);
  viewer.open(item("https://a/2.png"), siblings(), std::string("tok"), std::nullopt);
  ImageViewerContent content(viewer, loader());
  content.loadImage();
  // Neither loaded nor failed is the state while a load is running.
  EXPECT_FALSE(content.loaded());
  EXPECT_FALSE(content.failed());
  viewer.step(-1);  // to the first before the second arrives
  // The tests call refresh after each change of the request, as the content is not expected to
  // follow the viewer by itself. It returns true while the viewer is open and false once it is
  // closed.
  ASSERT_TRUE(content.refresh());
  settle();
  EXPECT_FALSE(content.failed());
  // Both pictures were requested, so the one from 2.png did arrive and was dropped. The width of 8
  // below belongs to 1.png; the dropped picture is 5 wide.
  EXPECT_EQ(fetched, (std::vector<std::string>{"https://a/2.png", "https://a/1.png"}));
  EXPECT_EQ(tokens, (std::vector<std::string>{"tok", "tok"}));
  ASSERT_TRUE(content.loaded());
  EXPECT_EQ(content.image().width(), 8);

  // Moves two places at once, from index 0 to index 2, whose URL is not in served.
  viewer.step(2);  // the third: not served
  content.refresh();
  settle();
  EXPECT_TRUE(content.failed());
  EXPECT_FALSE(content.loaded());

  // An item holding its image shows it without a fetch; one without URL or image fails at once.
  auto held = item(nullptr);
  held.image = solid(3, 3);
  viewer.open(held, {}, std::nullopt, std::nullopt);
  content.refresh();
  EXPECT_TRUE(content.loaded());
  viewer.open(item(nullptr), {}, std::nullopt, std::nullopt);
  content.refresh();
  EXPECT_TRUE(content.failed());
  // The three fetches are 2.png, 1.png and the failed 3.png. Neither the item with its own picture
  // nor the empty one reached the loader.
  EXPECT_EQ(fetched.size(), 3u);
  viewer.close();
  EXPECT_FALSE(content.refresh());
}

TEST_F(ImageViewerContentTest, ZoomKeysPinchAndDoubleClick) {
  auto held = item("https://a/1.png");
  held.image = solid(100, 50);
  viewer.open(held, {}, std::nullopt, std::nullopt);
  ImageViewerContent content(viewer, loader());
  content.loadImage();
  for (int i = 0; i < 3; ++i) content.zoomIn();
  // Each key press multiplies the zoom by 1.25, and 1.25 * 1.25 * 1.25 is exactly 1.953125.
  EXPECT_DOUBLE_EQ(content.zoom(), 1.953125);
  for (int i = 0; i < 20; ++i) content.zoomIn();
  // Twenty more presses would give about 169, so the value shows the upper limit of 8.
  EXPECT_DOUBLE_EQ(content.zoom(), 8);
  content.actualSize();
  // The zoom is 1 already, the lower limit, so zooming out changes nothing.
  content.zoomOut();
  EXPECT_DOUBLE_EQ(content.zoom(), 1);
  EXPECT_EQ(content.pan(), QPointF());

  content.setZoom(2);
  content.dragChanged({10, 10}, {40, 30});  // zoomed: a drag pans
  // The pan is the distance of the drag: 40 - 10 and 30 - 10. Once the drag has ended the same
  // value is the settled pan.
  EXPECT_EQ(content.pan(), QPointF(30, 20));
  EXPECT_FALSE(content.dragBox());
  content.dragEnded({10, 10}, {40, 30});
  EXPECT_EQ(content.settledPan(), QPointF(30, 20));
  // The factor applies to the current zoom: 2 * 0.2 would be 0.4, which is raised to 1. At that
  // zoom there is nothing to pan, and after the pinch the old pan of 30, 20 is gone.
  content.pinchChanged(0.2);  // below 1 stays at 1
  EXPECT_DOUBLE_EQ(content.zoom(), 1);
  content.pinchEnded();
  EXPECT_EQ(content.pan(), QPointF());

  content.setZoom(1.5);
  // From a zoom above 1 a double click returns to 1, and from 1 it goes to 2.
  content.doubleClick();
  EXPECT_DOUBLE_EQ(content.zoom(), 1);
  content.doubleClick();
  EXPECT_DOUBLE_EQ(content.zoom(), 2);
  content.loadImage();  // a new load starts unzoomed
  EXPECT_DOUBLE_EQ(content.zoom(), 1);
}

TEST_F(ImageViewerContentTest, RegionAndWholeImageCommentsGoToTheDraft) {
  auto first = item("https://a/1.png", "1");
  first.image = solid(200, 100);
  viewer.open(first, {first, item("https://a/2.png", "2")}, std::nullopt, destination());
  served["https://a/2.png"] = solid(10, 10);
  ImageViewerContent content(viewer, loader());
  content.loadImage();
  // The picture is shown at its own size, so one point equals one pixel and the regions below
  // carry the same numbers as the drags.
  content.setShownSize({200, 100});
  EXPECT_EQ(content.commentStatus(), "Drag on the image to comment");

  // A box 3 points high opens no sheet.
  content.dragChanged({10, 10}, {60, 13});
  // The drag is 50 points wide, so its height of 3 alone is enough to reject it, both while
  // dragging and at the end.
  EXPECT_FALSE(content.dragBox());
  content.dragEnded({10, 10}, {60, 13});
  EXPECT_FALSE(content.pending());

  content.dragChanged({20, 10}, {120, 60});
  ASSERT_TRUE(content.dragBox());
  // The active box is the one being dragged; after the drag it is the box of the pending comment.
  EXPECT_EQ(content.activeBox(), content.dragBox());
  content.dragEnded({20, 10}, {120, 60});
  ASSERT_TRUE(content.pending());
  EXPECT_FALSE(content.dragBox());
  EXPECT_EQ(content.activeBox(), content.pending()->box);
  // A copy, because addComment clears the pending comment and a reference into it would no longer
  // be valid.
  const auto pending = *content.pending();
  // The region is written as size and then offset: from 20,10 to 120,60 is 100 wide and 50 high,
  // starting at 20,10.
  EXPECT_EQ(content.pendingReference(), "image https://a/1.png [region 100x50+20+10 of 200x100]");
  content.addComment(pending, "  the button is cut off ");
  ASSERT_EQ(drafted.size(), 1u);
  // The reference becomes a quoted line, and the comment follows with the spaces at both ends
  // removed.
  EXPECT_EQ(drafted[0], "> image https://a/1.png [region 100x50+20+10 of 200x100]\nthe button is cut off");
  EXPECT_FALSE(content.pending());
  EXPECT_EQ(content.commentedBoxes(0).size(), 1u);
  EXPECT_EQ(content.commentStatus(), "1 comment added to the draft");

  // The whole image: counted, no box.
  content.beginComment(std::nullopt);
  content.addComment(*content.pending(), "overall");
  EXPECT_EQ(content.added(), 2);
  EXPECT_EQ(content.commentedBoxes(0).size(), 1u);
  EXPECT_EQ(content.commentStatus(), "2 comments added to the draft");

  // Boxes belong to their item.
  viewer.step(1);
  content.refresh();
  settle();
  EXPECT_TRUE(content.commentedBoxes(1).empty());
  content.setZoom(2);
  // Once comments were added, the count is still shown while zoomed. Without any, the status is
  // empty at that zoom, as the next test checks.
  EXPECT_EQ(content.commentStatus(), "2 comments added to the draft");
}

TEST_F(ImageViewerContentTest, WithoutADestinationDraggingDrawsNothing) {
  auto held = item("https://a/1.png");
  held.image = solid(50, 50);
  viewer.open(held, {}, std::nullopt, std::nullopt);
  ImageViewerContent content(viewer, loader());
  content.loadImage();
  content.setShownSize({50, 50});
  EXPECT_FALSE(content.canComment());
  // At 40 by 40 points this drag is large enough for a box, so only the missing destination can be
  // what stops it.
  content.dragChanged({0, 0}, {40, 40});
  content.dragEnded({0, 0}, {40, 40});
  content.beginComment(std::nullopt);
  EXPECT_FALSE(content.dragBox());
  EXPECT_FALSE(content.pending());
  // While zoomed the status is empty until a comment was added.
  ImageViewer withDraft;
  withDraft.open(held, {}, std::nullopt, destination());
  ImageViewerContent zoomed(withDraft, loader());
  zoomed.loadImage();
  zoomed.setZoom(3);
  EXPECT_EQ(zoomed.commentStatus(), "");
}

TEST(ImageViewerTexts, CountsSizesAndExportNames) {
  EXPECT_EQ(imageCommentsAddedText(1), "1 comment added to the draft");
  EXPECT_EQ(imageCommentsAddedText(0), "0 comments added to the draft");
  EXPECT_EQ(imageCommentsAddedText(2), "2 comments added to the draft");
  // Sizes are rounded to the nearest whole number: 100.5 becomes 101 and 40.4 becomes 40.
  EXPECT_EQ(imageCommentSize(QSizeF(100.5, 40.4)), (ImageCommentSize{101, 40}));
  EXPECT_EQ(imageCommentSize(solid(7, 3)), (ImageCommentSize{7, 3}));

  const struct {
    std::string name;
    std::string file;
  } names[] = {{"shot.jpeg", "shot.png"}, {"", "image.png"}, {"a/b/../c.gif", "a-b-..-c.png"}, {"..", "image.png"},
               {"report.tar.gz", "report.tar.png"}, {".hidden", ".hidden.png"}};
  // Slashes become hyphens and only the last extension is replaced, so "report.tar.gz" keeps
  // ".tar". A leading dot does not start an extension, and a name that is empty or ".." becomes
  // "image".
  for (const auto& n : names) EXPECT_EQ(ImageViewerContent::temporaryPNGName(n.name), n.file) << n.name;

  testsupport::TempDir dir;
  const auto written = ImageViewerContent::writeTemporaryPNG(solid(4, 4), "../../escape.jpg", dir.path());
  ASSERT_TRUE(written);
  EXPECT_EQ(written->filename(), "..-..-escape.png");
  // One folder lies between the given directory and the file. The "../../" of the name has become
  // part of the file name and does not lead out of it.
  EXPECT_EQ(written->parent_path().parent_path(), std::filesystem::path(dir.path()));
  const auto folder = std::filesystem::status(written->parent_path()).permissions();
  // The mask leaves just the nine permission bits, so a set-group-ID or sticky bit cannot disturb
  // the comparison. Only the owner may enter the folder, and only the owner may read or write the
  // file.
  EXPECT_EQ(folder & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  const auto file = std::filesystem::status(*written).permissions();
  EXPECT_EQ(file & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  QImage back(QString::fromStdString(written->string()));
  EXPECT_EQ(back.size(), QSize(4, 4));
  // A null picture gives no path instead of an empty file.
  EXPECT_FALSE(ImageViewerContent::writeTemporaryPNG(QImage(), "x", dir.path()));
}

}  // namespace

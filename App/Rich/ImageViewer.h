#pragma once

// The window's full-window image viewer: what it shows (a request of sibling images, the current one and the token
// to fetch them with), where region comments go, and the state of one opening (the loaded image, zoom, pan, the box
// being dragged, the boxes already commented and the comment being written).
//
//   ImageViewer& viewer = windowImageViewer(window);
//   viewer.open(clicked, conversationImages, token, destination);  // selects the clicked image among its siblings
//   viewer.step(+1);                                                // past the last: the first
//   viewer.close();
//
// ImageViewerContent is made for each opening by the overlay and keeps its state while the user moves between the
// items of that opening; all of it runs on the main thread.

#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtCore/QUrl>
#include <QtCore/QUuid>
#include <QtGui/QImage>

#include <QCoroTask>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AppCore/Git/ImageRegionComments.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace orvek {

// Where the viewer's region comments go: the conversation's draft (false when the draft could not take the text)
// and the agent URL of its VM, which turns image URLs into references.
struct ImageCommentDestination {
  std::string title;
  std::function<bool(const std::string& text)> append;
  std::optional<std::string> drevanURL;
};

// The comment being written: which item, which box (none: the whole image) and the image it is about.
struct PendingImageComment {
  QUuid id;
  std::size_t index = 0;
  std::optional<ImageCommentBox> box;
  ImageCommentSubject subject;
  friend bool operator==(const PendingImageComment&, const PendingImageComment&) = default;
};

// "1 comment added to the draft"; else the count and " comments added to the draft".
std::string imageCommentsAddedText(int count);
// An image's size in pixels.
ImageCommentSize imageCommentSize(const QImage& image);
// A size in points rounded to whole pixels, halves away from zero (for images without a bitmap).
ImageCommentSize imageCommentSize(QSizeF points);

class ImageViewer {
 public:
  struct Item {
    std::optional<QUrl> url;  // none for an image held only in memory
    QImage image;             // the image when already loaded (compared by identity)
    std::string name;
    ImageCommentSource source;

    friend bool operator==(const Item& a, const Item& b) {
      return a.url == b.url && a.name == b.name && a.source == b.source && a.image.isNull() == b.image.isNull() &&
             (a.image.isNull() || a.image.cacheKey() == b.image.cacheKey());
    }
  };

  struct Request {
    std::vector<Item> items;  // never empty
    std::size_t index = 0;
    std::optional<std::string> authToken;
    // The origins the token belongs to (the conversation's agent); an image elsewhere is fetched without it.
    std::vector<QUrl> tokenOrigins;
    const Item& current() const { return items[index]; }
    friend bool operator==(const Request&, const Request&) = default;
  };

  // What is shown; none while closed. Setting an equal request notifies nobody.
  platform::Observed<std::optional<Request>> request;
  // Where comments go; changes only together with the request.
  std::optional<ImageCommentDestination> comments;

  // Shows `item` among `siblings`: the first sibling with the item's URL becomes current (taking the item's image when
  // it has one); without such a sibling the item is shown alone.
  void open(Item item, std::vector<Item> siblings, std::optional<std::string> authToken,
            std::optional<ImageCommentDestination> destination, std::vector<QUrl> tokenOrigins = {});
  // One item back or on, wrapping around; nothing with fewer than two items.
  void step(int delta);
  void close();
  bool isOpen() const { return request.peek().has_value(); }
};

// One opening of the viewer: the current item's image and the zoom, pan and comment state.
class ImageViewerContent {
 public:
  static constexpr double kMinZoom = 1;
  static constexpr double kMaxZoom = 8;
  static constexpr double kKeyZoomFactor = 1.25;
  static constexpr double kDoubleClickZoom = 2;
  static constexpr double kDragThreshold = 10;
  static constexpr double kMinimumBoxSide = 4;

  // Fetches an image with the request's token (sent only to its origins); none when it cannot be had.
  using Loader = std::function<QCoro::Task<std::optional<QImage>>(QUrl url, std::optional<std::string> token,
                                                                  std::vector<QUrl> tokenOrigins)>;

  ImageViewerContent(ImageViewer& viewer, Loader loader);
  ImageViewerContent(const ImageViewerContent&) = delete;
  ImageViewerContent& operator=(const ImageViewerContent&) = delete;

  ImageViewer& viewer() { return viewer_; }
  const ImageViewer::Request& request() const { return request_; }
  // Takes the viewer's current request; loads again when the current item changed. False when the viewer is closed.
  bool refresh();
  // Loads the current item: its own image, else a fetch of its URL; resets zoom, the drag and the failure.
  void loadImage();

  // Called after every change of the state below.
  std::function<void()> changed;

  const QImage& image() const { return image_; }
  bool failed() const { return failed_; }
  bool loaded() const { return !image_.isNull(); }
  bool canComment() const { return viewer_.comments.has_value() && loaded(); }

  double zoom() const { return zoom_; }
  QPointF pan() const { return pan_; }
  QPointF settledPan() const { return settledPan_; }
  void setShownSize(QSizeF size) { shownSize_ = size; }
  const std::optional<ImageCommentBox>& dragBox() const { return dragBox_; }
  const std::optional<PendingImageComment>& pending() const { return pending_; }
  int added() const { return added_; }
  // The boxes of an item that received a comment, in the order added.
  std::vector<ImageCommentBox> commentedBoxes(std::size_t index) const;
  // The box drawn as the one being made: the drag's, else the pending comment's on the shown item.
  std::optional<ImageCommentBox> activeBox() const;

  // Zoom limited to 1...8; at 1 the pan returns to zero.
  void setZoom(double scale);
  void zoomIn() { setZoom(zoom_ * kKeyZoomFactor); }
  void zoomOut() { setZoom(zoom_ / kKeyZoomFactor); }
  void actualSize() { setZoom(1); }
  void doubleClick() { setZoom(zoom_ > 1 ? 1 : kDoubleClickZoom); }
  void pinchChanged(double magnification);
  void pinchEnded();
  // A drag over the shown image, in its own coordinates: pans while zoomed, else draws a comment box.
  void dragChanged(QPointF start, QPointF current);
  void dragEnded(QPointF start, QPointF end);

  // Starts a comment on the box (none: the whole image); nothing without a destination or an image.
  void beginComment(std::optional<ImageCommentBox> box);
  // The quote header of the pending comment's target, as the comment sheet shows it.
  std::string pendingReference() const;
  // Appends the comment's text to the destination's draft and keeps its box; nothing without a destination.
  void addComment(const PendingImageComment& comment, const std::string& text);
  void cancelComment();
  // The status line beside the whole-image comment button.
  std::string commentStatus() const;

  // The file name of an exported PNG of the current item: its name without extension ("image" when that leaves
  // nothing), made one path component, with ".png".
  static std::string temporaryPNGName(const std::string& name);
  // Writes the image as PNG into a new owner-only folder under `root`; the file's path, or none on any failure.
  static std::optional<std::filesystem::path> writeTemporaryPNG(const QImage& image, const std::string& name,
                                                                const std::filesystem::path& root);

 private:
  void notify();

  ImageViewer& viewer_;
  Loader loader_;
  ImageViewer::Request request_;
  QImage image_;
  bool failed_ = false;
  double zoom_ = 1;
  double settledZoom_ = 1;
  QPointF pan_;
  QPointF settledPan_;
  QSizeF shownSize_;
  std::optional<ImageCommentBox> dragBox_;
  std::map<std::size_t, std::vector<ImageCommentBox>> commented_;
  std::optional<PendingImageComment> pending_;
  int added_ = 0;
  std::uint64_t loads_ = 0;  // the current load; a later one makes an earlier result stale
  platform::TaskScope tasks_;  // last: ends first
};

}  // namespace orvek

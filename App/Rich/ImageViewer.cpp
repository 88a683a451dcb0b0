/*
 * Carries a clicked image from the request to the screen and drags on it into comments.
 * ImageViewer publishes a request; ImageViewerContent copies it in refresh and loads again when
 * the current item differs. Changes to the shown state end in notify, which lets the owner redraw.
 * The zoom decides what a drag means: above 1 it pans, at 1 it draws a box that dragEnded hands to
 * beginComment, and addComment later sends the text to the draft. A load counter keeps late
 * fetches from replacing a newer image.
 */
#include "App/Rich/ImageViewer.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <unistd.h>

#include "Platform/Cancellation.h"
#include "Platform/Paths.h"

namespace orvek {

std::string imageCommentsAddedText(int count) {
  if (count == 1) return "1 comment added to the draft";
  return std::to_string(count) + " comments added to the draft";
}

ImageCommentSize imageCommentSize(const QImage& image) { return {image.width(), image.height()}; }

ImageCommentSize imageCommentSize(QSizeF points) {
  return {static_cast<std::int64_t>(std::round(points.width())), static_cast<std::int64_t>(std::round(points.height()))};
}

// MARK: - ImageViewer

void ImageViewer::open(Item item, std::vector<Item> siblings, std::optional<std::string> authToken,
                       std::optional<ImageCommentDestination> destination, std::vector<QUrl> tokenOrigins) {
  // Set before the request, because setting the request notifies observers, and they must already
  // see the new destination.
  comments = std::move(destination);
  // An item without a URL matches nothing, not even another one without a URL, so an image held
  // only in memory is shown alone.
  const auto match = std::find_if(siblings.begin(), siblings.end(), [&](const Item& sibling) {
    return item.url && sibling.url && *sibling.url == *item.url;
  });
  if (match != siblings.end()) {
    if (!item.image.isNull()) match->image = item.image;
    // The index is taken before the siblings are moved into the request, which would leave the
    // iterator of no use with the old vector.
    const auto index = static_cast<std::size_t>(match - siblings.begin());
    request.set(Request{std::move(siblings), index, std::move(authToken), std::move(tokenOrigins)});
    return;
  }
  std::vector<Item> alone;
  alone.push_back(std::move(item));
  request.set(Request{std::move(alone), 0, std::move(authToken), std::move(tokenOrigins)});
}

void ImageViewer::step(int delta) {
  const auto& current = request.peek();
  if (!current || current->items.size() < 2) return;
  Request next = *current;
  const auto count = static_cast<long long>(next.items.size());
  // Signed arithmetic, since C++ keeps the sign in a remainder: with 3 items, one back from 0
  // gives -1 % 3 = -1, then +3 makes 2. One on from 2 gives 3 % 3 = 0.
  next.index = static_cast<std::size_t>(((static_cast<long long>(next.index) + delta) % count + count) % count);
  request.set(std::move(next));
}

void ImageViewer::close() { request.set(std::nullopt); }

// MARK: - ImageViewerContent

ImageViewerContent::ImageViewerContent(ImageViewer& viewer, Loader loader)
    : viewer_(viewer), loader_(std::move(loader)) {
  // Only copies the request. A refresh that finds the same item does not load either, so the first
  // image needs a call of loadImage.
  if (viewer_.request.peek()) request_ = *viewer_.request.peek();
}

bool ImageViewerContent::refresh() {
  const auto& now = viewer_.request.peek();
  if (!now) return false;
  // Both indexes are checked first because current() does not check its own. The request is
  // replaced even for an equal item, so a new token or sibling list is taken without a new fetch.
  const bool sameItem = !request_.items.empty() && request_.index < request_.items.size() &&
                        now->index < now->items.size() && request_.current() == now->current();
  request_ = *now;
  if (!sameItem) loadImage();
  return true;
}

void ImageViewerContent::notify() {
  if (changed) changed();
}

void ImageViewerContent::loadImage() {
  // Marks this load as the current one, which makes the result of any fetch still running stale,
  // even when the new item needs no fetch.
  const std::uint64_t load = ++loads_;
  zoom_ = settledZoom_ = 1;
  pan_ = settledPan_ = QPointF();
  dragBox_.reset();
  failed_ = false;
  if (request_.items.empty()) {
    image_ = QImage();
    failed_ = true;
    notify();
    return;
  }
  const ImageViewer::Item item = request_.current();
  if (!item.image.isNull()) {
    image_ = item.image;
    notify();
    return;
  }
  // Dropping the old image also turns commenting off until the new one is there.
  image_ = QImage();
  if (!item.url || !loader_) {
    failed_ = true;
    notify();
    return;
  }
  // Neither an image nor a failure at this point: that is how the loading state shows.
  notify();
  // The URL, token and origins are copied, because request_ may be replaced while the fetch is
  // waiting.
  tasks_.start([this, load, url = *item.url, token = request_.authToken,
                origins = request_.tokenOrigins]() -> QCoro::Task<> {
    std::optional<QImage> fetched;
    try {
      auto fetch = loader_(url, token, origins);
      fetched = co_await tasks_.guard(std::move(fetch));
    } catch (const std::exception&) {
      // A cancelled task ends here by exception; other standard exceptions count as an image that
      // could not be had.
      platform::rethrowIfCancelled();
      fetched.reset();
    }
    // If load 1 is still waiting when the user steps on, loads_ is 2 and the result of load 1 is
    // dropped, its failure included.
    if (load != loads_) co_return;  // another item is shown by now
    if (fetched && !fetched->isNull()) {
      image_ = *fetched;
    } else {
      failed_ = true;
    }
    notify();
  });
}

std::vector<ImageCommentBox> ImageViewerContent::commentedBoxes(std::size_t index) const {
  // Looked up with find, so asking about an item without comments adds no entry to the map.
  const auto it = commented_.find(index);
  return it == commented_.end() ? std::vector<ImageCommentBox>{} : it->second;
}

std::optional<ImageCommentBox> ImageViewerContent::activeBox() const {
  if (dragBox_) return dragBox_;
  // The index check keeps a box meant for one item from being drawn over another after a step.
  if (pending_ && pending_->index == request_.index) return pending_->box;
  return std::nullopt;
}

void ImageViewerContent::setZoom(double scale) {
  // Zooming in from 7 would give 8.75 and stops at 8.
  const double limited = std::min(std::max(scale, kMinZoom), kMaxZoom);
  zoom_ = settledZoom_ = limited;
  if (limited <= 1) pan_ = settledPan_ = QPointF();
  notify();
}

void ImageViewerContent::pinchChanged(double magnification) {
  // The magnification counts from the start of the pinch, so it multiplies the settled zoom: from
  // 2, reports of 1.5 and then 2 give 3 and 4, not 3 and 6.
  zoom_ = std::min(std::max(settledZoom_ * magnification, kMinZoom), kMaxZoom);
  notify();
}

void ImageViewerContent::pinchEnded() {
  settledZoom_ = zoom_;
  if (zoom_ <= 1) pan_ = settledPan_ = QPointF();
  notify();
}

void ImageViewerContent::dragChanged(QPointF start, QPointF current) {
  if (zoom_ > 1) {
    // The offset is the whole way from the drag's start, so it is added to the pan settled before
    // the drag, not to the last one shown.
    pan_ = settledPan_ + (current - start);
  } else if (canComment()) {
    dragBox_ = ImageCommentBox::fromDrag(start.x(), start.y(), current.x(), current.y(), shownSize_.width(),
                                         shownSize_.height(), kMinimumBoxSide);
  }
  notify();
}

void ImageViewerContent::dragEnded(QPointF start, QPointF end) {
  if (zoom_ > 1) {
    settledPan_ = pan_;
    notify();
    return;
  }
  dragBox_.reset();
  if (canComment()) {
    // The box is worked out again from the end point, since the last dragChanged may have been
    // elsewhere. A drag too small for a box starts no comment.
    if (auto box = ImageCommentBox::fromDrag(start.x(), start.y(), end.x(), end.y(), shownSize_.width(),
                                             shownSize_.height(), kMinimumBoxSide)) {
      beginComment(box);
      return;
    }
  }
  notify();
}

void ImageViewerContent::beginComment(std::optional<ImageCommentBox> box) {
  // canComment also guarantees the destination that is read without a check further down.
  if (!canComment() || request_.items.empty()) return;
  const ImageViewer::Item& item = request_.current();
  const std::optional<std::string> url =
      item.url ? std::optional<std::string>(item.url->toString(QUrl::FullyEncoded).toStdString()) : std::nullopt;
  PendingImageComment comment;
  // A fresh id lets addComment tell this comment from one begun later.
  comment.id = QUuid::createUuid();
  comment.index = request_.index;
  comment.box = box;
  // Uses the loaded image's size in pixels, not the size it is shown at.
  comment.subject = ImageCommentSubject::make(url, item.source, imageCommentSize(image_), viewer_.comments->drevanURL);
  pending_ = std::move(comment);
  notify();
}

std::string ImageViewerContent::pendingReference() const {
  if (!pending_) return {};
  return pending_->subject.label(pending_->box);
}

void ImageViewerContent::addComment(const PendingImageComment& comment, const std::string& text) {
  if (!viewer_.comments) return;
  const std::string message = comment.subject.message(comment.box, text);
  // The draft takes the text on its own; the count and the box do not wait for it.
  if (viewer_.comments->append) (void)viewer_.comments->append(message);
  // Filed under the comment's own item, which need not be the one shown by now. A comment on the
  // whole image counts but leaves no box.
  if (comment.box) commented_[comment.index].push_back(*comment.box);
  ++added_;
  // A newer pending comment stays. The reset comes after the last use of `comment`, which may
  // refer to the pending one itself.
  if (pending_ && pending_->id == comment.id) pending_.reset();
  notify();
}

void ImageViewerContent::cancelComment() {
  pending_.reset();
  notify();
}

std::string ImageViewerContent::commentStatus() const {
  // The count goes before the zoom, so it stays visible while zoomed; the hint is left out above 1
  // because a drag pans there.
  if (added_ >= 1) return imageCommentsAddedText(added_);
  if (zoom_ > 1) return {};
  return "Drag on the image to comment";
}

std::string ImageViewerContent::temporaryPNGName(const std::string& name) {
  std::string base = name;
  for (char& c : base) {
    if (c == '/' || c == '\\') c = '-';
  }
  // "a/b.tar.gz" becomes "a-b.tar.png". A leading dot is no extension, so ".png" becomes
  // ".png.png". For ".." the cut leaves ".", which turns into "image".
  if (const auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.erase(dot);
  if (base.empty() || base == "." || base == "..") base = "image";
  return base + ".png";
}

std::optional<std::filesystem::path> ImageViewerContent::writeTemporaryPNG(const QImage& image, const std::string& name,
                                                                           const std::filesystem::path& root) {
  if (image.isNull()) return std::nullopt;
  QByteArray png;
  QBuffer buffer(&png);
  // Encoded in memory first, so an image that cannot be encoded leaves no folder behind.
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
  if (!platform::Paths::ensureDirectory(root)) return std::nullopt;
  // mkdtemp writes the final name over the X's, so it needs a writable string, which afterwards
  // holds the real path.
  std::string pattern = (root / "image-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return std::nullopt;  // a new folder, owner-only
  const std::filesystem::path file = std::filesystem::path(pattern) / temporaryPNGName(name);
  QFile out(QString::fromStdString(file.string()));
  if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return std::nullopt;
  out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  if (out.write(png) != png.size()) return std::nullopt;
  return file;
}

}  // namespace orvek

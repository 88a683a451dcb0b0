/*
 * Turns a drag over a shown image into the text of a chat message. The drag becomes a box of
 * fractions, which fits the image at whatever size it is shown; the box is scaled to pixels only
 * when a label is built. The tool output supplies the path, pixel size and orientation flag, and
 * ImageCommentSubject::make() joins them with the image's address and a fallback size. The
 * subject's label and message then need only the box and the comment.
 */
#include "AppCore/Git/ImageRegionComments.h"

#include <algorithm>
#include <cmath>

#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

#include "Platform/Json.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

double clampedFraction(double value) {
  if (!(value > 0)) return 0;  // also catches NaN
  return value > 1 ? 1 : value;
}

// Rounds halves away from zero; values beyond the 64-bit range saturate.
std::int64_t rounded(double value) {
  const double r = std::round(value);
  // Casting a double outside the 64-bit range is undefined, so the limits sit a little inside it.
  // The negated test also lets NaN in, and r != r then tells it from a very low value and gives 0.
  if (!(r > -9.2e18)) return r != r ? 0 : INT64_MIN;
  if (r > 9.2e18) return INT64_MAX;
  return static_cast<std::int64_t>(r);
}

std::string sizeText(const ImageCommentSize& size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The integer part of a JSON number, when it is one and fits.
std::optional<std::int64_t> integerPart(const boost::json::value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64()) {
    if (v->as_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return INT64_MAX;
    return static_cast<std::int64_t>(v->as_uint64());
  }
  if (v->is_double()) {
    // Cuts toward zero, so 640.9 gives 640. A double that is NaN or out of range gives nothing,
    // whereas a too large unsigned integer above is capped.
    const double d = std::trunc(v->as_double());
    if (!(d > -9.2e18 && d < 9.2e18)) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

std::string ImageCommentRegion::geometry() const {
  return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

std::optional<ImageCommentBox> ImageCommentBox::fromDrag(double x1, double y1, double x2, double y2, double w, double h,
                                                         double minimumSide) {
  // Written as negated comparisons so that a NaN size is refused too; it also keeps the divisions
  // below from dividing by zero.
  if (!(w > 0) || !(h > 0)) return std::nullopt;
  ImageCommentBox box;
  box.left = clampedFraction(std::min(x1, x2) / w);
  box.right = clampedFraction(std::max(x1, x2) / w);
  box.top = clampedFraction(std::min(y1, y2) / h);
  box.bottom = clampedFraction(std::max(y1, y2) / h);
  // The sides are measured after the cut at the edges, in shown points: at width 200, a drag from
  // x = -50 to 10 becomes 0 to 0.05, which is 10 points, and fails a minimum of 12.
  if (!((box.right - box.left) * w >= minimumSide) || !((box.bottom - box.top) * h >= minimumSide)) return std::nullopt;
  return box;
}

ImageCommentRegion ImageCommentBox::region(const ImageCommentSize& size) const {
  const auto W = size.width;
  const auto H = size.height;
  ImageCommentRegion r;
  // The start stops at the last pixel to leave room for one: with W = 100 and left = 0.999, 99.9
  // rounds to 100 and is capped to 99.
  r.x = std::clamp<std::int64_t>(rounded(left * static_cast<double>(W)), 0, std::max<std::int64_t>(W - 1, 0));
  r.y = std::clamp<std::int64_t>(rounded(top * static_cast<double>(H)), 0, std::max<std::int64_t>(H - 1, 0));
  // The far edge is rounded by itself and the width is the difference, so boxes that share an edge
  // meet without gap or overlap. With W = 10, 0.25 to 0.5 gives x = 3, far edge 5 and width 2.
  const auto x1 = rounded(right * static_cast<double>(W));
  const auto y1 = rounded(bottom * static_cast<double>(H));
  // The inner max gives a very thin box one pixel; the outer min keeps the region inside the image
  // and gives 0 when W is 0.
  r.width = std::min(W - r.x, std::max<std::int64_t>(1, x1 - r.x));
  r.height = std::min(H - r.y, std::max<std::int64_t>(1, y1 - r.y));
  return r;
}

ImageCommentSource ImageCommentSource::fromDisplayData(const std::optional<std::string>& displayData) {
  ImageCommentSource empty;
  if (!displayData || displayData->find("\"display\"") == std::string::npos) return empty;
  auto parsed = platform::tryParseJson(*displayData);
  if (!parsed || !parsed->is_array()) return empty;
  const auto& array = parsed->as_array();
  // Checked for the whole array before any element is read, so one element that is not an object
  // voids the good ones before it.
  for (const auto& element : array) {
    if (!element.is_object()) return empty;
  }
  bool lastFlag = false;
  for (const auto& element : array) {
    const auto* display = element.as_object().if_contains("display");
    if (display == nullptr || !display->is_object()) continue;
    const auto& d = display->as_object();
    ImageCommentSource source;
    if (const auto* p = d.if_contains("path"); p != nullptr && p->is_string() && !p->as_string().empty()) {
      source.path = std::string(p->as_string());
    }
    auto width = integerPart(d.if_contains("source_width"));
    auto height = integerPart(d.if_contains("source_height"));
    // Both sides must be present and positive, else the size stays absent and make() uses its
    // fallback.
    if (width && height && *width > 0 && *height > 0) source.size = ImageCommentSize{*width, *height};
    auto orientation = integerPart(d.if_contains("source_orientation"));
    source.needsAutoOrient = orientation && *orientation >= 2;
    lastFlag = source.needsAutoOrient;
    // The first display object with a path or a usable size wins. If none has either, the result
    // carries just the orientation flag of the last display object seen.
    if (source.path || source.size) return source;
  }
  empty.needsAutoOrient = lastFlag;
  return empty;
}

namespace ImageCommentText {

std::string reference(const std::optional<std::string>& url, const std::optional<std::string>& path,
                      const std::optional<std::string>& agentURL) {
  if (path && !path->empty()) return *path;
  if (!url) return "(inline image)";
  const QUrl image(QString::fromStdString(*url), QUrl::StrictMode);
  if (agentURL) {
    const QUrl agent(QString::fromStdString(*agentURL), QUrl::StrictMode);
    // Scheme, host and port must all match. QUrl::port() gives -1 for an address without a port,
    // so one that spells out its default port does not match one that omits it.
    if (image.isValid() && agent.isValid() && image.scheme() == agent.scheme() && image.host() == agent.host() &&
        image.port() == agent.port()) {
      QString base = agent.path(QUrl::FullyDecoded);
      // Avoids a double slash in the prefix: an agent path of "/" gives "/api/", and "/box/" gives
      // "/box/api/".
      if (base.endsWith('/')) base.chop(1);
      if (image.path(QUrl::FullyDecoded).startsWith(base + "/api/")) {
        const QUrlQuery query(image);
        for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
          if (name != "path") continue;
          // Only the first "path" item counts; when it is empty, the search ends and the whole
          // address is returned.
          if (!value.isEmpty()) return value.toStdString();
          break;
        }
      }
    }
  }
  return *url;
}

std::string regionText(const ImageCommentRegion& region, const ImageCommentSize& size) {
  return "region " + region.geometry() + " of " + sizeText(size);
}

std::string label(const std::string& reference, const ImageCommentSize& size,
                  const std::optional<ImageCommentRegion>& region, bool needsAutoOrient) {
  std::string part = region ? regionText(*region, size) : "whole image, " + sizeText(size);
  return "image " + reference + " [" + part + (needsAutoOrient ? ", auto-orient first" : "") + "]";
}

}  // namespace ImageCommentText

ImageCommentSubject ImageCommentSubject::make(const std::optional<std::string>& url, const ImageCommentSource& source,
                                              const ImageCommentSize& fallbackSize,
                                              const std::optional<std::string>& agentURL) {
  // Filled by position, so the order must follow the member order of ImageCommentSubject.
  return {ImageCommentText::reference(url, source.path, agentURL), source.size.value_or(fallbackSize),
          source.needsAutoOrient};
}

std::string ImageCommentSubject::label(const std::optional<ImageCommentBox>& box) const {
  std::optional<ImageCommentRegion> region;
  // Uses the same size that the label prints, so the region and the "of WxH" after it refer to the
  // same pixels.
  if (box) region = box->region(size);
  return ImageCommentText::label(reference, size, region, needsAutoOrient);
}

std::string ImageCommentSubject::message(const std::optional<ImageCommentBox>& box, std::string_view comment) const {
  // The comment " too dark " on a whole image gives "> image a.png [whole image, 640x480]", then
  // "too dark" on the next line. A blank comment leaves the label line and its line break.
  return "> " + label(box) + "\n" + std::string(platform::trimmed(comment));
}

}  // namespace orvek

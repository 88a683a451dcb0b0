#pragma once

// Comments on an image or on a rectangle dragged over it: the dragged box as fractions of the shown image, the
// pixel region it means in the image file, the label naming image and region, and the chat text built from them,
// with the facts about the image that the agent's tool output gives.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvek {

struct ImageCommentSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const ImageCommentSize&, const ImageCommentSize&) = default;
};

// Pixels, origin at the top-left corner, y downwards.
struct ImageCommentRegion {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;

  // width + "x" + height + "+" + x + "+" + y.
  std::string geometry() const;

  friend bool operator==(const ImageCommentRegion&, const ImageCommentRegion&) = default;
};

// Fractions of the shown image's width and height, each within 0...1, left <= right and top <= bottom.
struct ImageCommentBox {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;

  // The box of a drag from one point to another (in any order) over an image shown at `imageWidth` x `imageHeight`
  // points, cut at the image's edges; nothing for an empty image or a box smaller than `minimumSide` on a side.
  static std::optional<ImageCommentBox> fromDrag(double x1, double y1, double x2, double y2, double imageWidth,
                                                 double imageHeight, double minimumSide);

  // The pixel region in an image of that size: inside the image and at least one pixel on each side.
  ImageCommentRegion region(const ImageCommentSize& size) const;

  friend bool operator==(const ImageCommentBox&, const ImageCommentBox&) = default;
};

// What the agent's tool output says of an image.
struct ImageCommentSource {
  std::optional<std::string> path;
  std::optional<ImageCommentSize> size;
  bool needsAutoOrient = false;

  // The facts in a message's display data (a JSON array of objects with a "display" object); the empty source for
  // anything else.
  static ImageCommentSource fromDisplayData(const std::optional<std::string>& displayData);

  friend bool operator==(const ImageCommentSource&, const ImageCommentSource&) = default;
};

namespace ImageCommentText {

// The image's path when known; else "(inline image)" without an address; else the "path" query item of an address
// served by the agent's own "/api/" routes; else the address itself.
std::string reference(const std::optional<std::string>& url, const std::optional<std::string>& path,
                      const std::optional<std::string>& agentURL);
// "region " + geometry + " of " + W + "x" + H.
std::string regionText(const ImageCommentRegion& region, const ImageCommentSize& size);
// "image " + reference + " [" + (region text, or "whole image, WxH") + (", auto-orient first") + "]".
std::string label(const std::string& reference, const ImageCommentSize& size,
                  const std::optional<ImageCommentRegion>& region, bool needsAutoOrient);

}  // namespace ImageCommentText

// The image a comment is about.
struct ImageCommentSubject {
  std::string reference;
  ImageCommentSize size;
  bool needsAutoOrient = false;

  static ImageCommentSubject make(const std::optional<std::string>& url, const ImageCommentSource& source,
                                  const ImageCommentSize& fallbackSize, const std::optional<std::string>& agentURL);

  std::string label(const std::optional<ImageCommentBox>& box) const;
  // "> " + the label + "\n" + the trimmed comment.
  std::string message(const std::optional<ImageCommentBox>& box, std::string_view comment) const;

  friend bool operator==(const ImageCommentSubject&, const ImageCommentSubject&) = default;
};

}  // namespace orvek

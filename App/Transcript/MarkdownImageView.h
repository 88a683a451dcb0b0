#pragma once

// One Markdown image inside rendered text: a VM file through the agent (fetched with the conversation's token, sent to
// the agent only), inline base64 image data (decoded off the main thread), or a web image (never fetched: a link).
// A box 260 high holds the image fitted, a spinner while it loads, or "Image unavailable" when it cannot be had; the
// alternative text is the caption. A click on a loaded image opens the window's image viewer.
//
//   auto* image = new MarkdownImageView("Chart", "sandbox:/mnt/data/chart.png", std::nullopt, inputs, parent);

#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/Transcript/ImageViewerItem.h"
#include "Platform/TaskScope.h"

class QLabel;

namespace orvek::Net {
struct Services;
using ServicesPtr = std::shared_ptr<const Services>;
}  // namespace orvek::Net

namespace orvek {

struct MarkdownImageSource;

struct MarkdownImageInputs {
  // The message whose text holds the image; relative VM paths resolve only with one.
  std::optional<std::string> messageID;
  // The agent's address and the token, read from the conversation screen when these are absent.
  std::optional<std::string> drevanURL;
  std::optional<std::string> authToken;
  Net::ServicesPtr net;
  // Opens the viewer; none: a click does nothing.
  std::function<void(const ImageViewerItem& item, const QWidget* from)> openImage;
};

class MarkdownImageView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kBoxHeight = 260;

  MarkdownImageView(std::string alt, std::string source, std::optional<QUrl> fileURL, MarkdownImageInputs inputs,
                    QWidget* parent = nullptr);
  ~MarkdownImageView() override;

  enum class State { none, remote, loading, loaded, failed };
  State state() const { return state_; }
  const QImage& image() const { return image_; }
  // The text shown on failure: "Image unavailable", or the alternative text and " (unavailable)".
  QString unavailableText() const;
  // The item a click hands to the viewer (only while an image is loaded).
  std::optional<ImageViewerItem> viewerItem() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void resolve();
  void load();

  std::string alt_;
  std::string sourceText_;
  std::optional<QUrl> fileURL_;
  MarkdownImageInputs inputs_;
  std::unique_ptr<MarkdownImageSource> source_;
  State state_ = State::none;
  QImage image_;
  bool started_ = false;
  QLabel* text_ = nullptr;     // the alternative text alone, or the web link
  QLabel* caption_ = nullptr;  // under the box
  QWidget* box_ = nullptr;
  platform::TaskScope tasks_;  // last: ends first
};

}  // namespace orvek

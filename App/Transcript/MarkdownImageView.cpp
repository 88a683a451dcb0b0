/*
 * Shows one Markdown image as plain text, a link or a painted box, depending on what its source
 * resolves to. resolve() chooses the source and which child widgets are visible; it runs in the
 * constructor and again at the first show, when load() follows once. load() decodes inline data or
 * fetches a file in a coroutine run by tasks_, which fills image_ and state_. The box keeps no
 * copy of either and reads them from its owner at each paint, so a finished load has to call
 * box_->update().
 */
#include "App/Transcript/MarkdownImageView.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "App/Conversation/ChannelEnvironment.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/ImageData.h"
#include "App/Networking/RemoteImage.h"
#include "App/Rich/MarkdownImageSource.h"
#include "Platform/Cancellation.h"
#include "Platform/SerialExecutor.h"
#include "Platform/Widgets/Desktop.h"

namespace orvek {

namespace {

// "/mnt/data/chart.png" gives "chart.png", a path without a slash is returned whole, and one
// ending in a slash gives an empty name.
QString lastPathComponent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
}

// The box that holds the image: full width, fixed height, and the whole rectangle clickable.
class ImageBox : public QWidget {
 public:
  // The owner is also the Qt parent, which deletes the box with itself, so the plain pointer stays
  // good for the box's life.
  explicit ImageBox(MarkdownImageView* owner) : QWidget(owner), owner_(owner) {
    setFixedHeight(MarkdownImageView::kBoxHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    p.setClipPath(clip);
    QColor fill = color(ColorRole::secondaryText, this);
    fill.setAlphaF(0.08f);
    p.fillPath(clip, fill);
    const QColor secondary = color(ColorRole::secondaryText, this);
    switch (owner_->state()) {
      case MarkdownImageView::State::loaded: {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Fits the whole image and centres it, enlarging small ones. In a box 600 by 260, a 1000
        // by 500 image becomes 520 by 260 and starts at x 40.
        const QSizeF fitted = QSizeF(owner_->image().size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                            fitted.height());
        p.drawImage(target, owner_->image());
        break;
      }
      case MarkdownImageView::State::failed: {
        const QString text = owner_->unavailableText();
        p.setFont(AppFont::footnote().font(appTextScale(this)));
        const QPixmap icon = Icons::pixmap("photo", 16, secondary);
        const int textWidth = p.fontMetrics().horizontalAdvance(text);
        // A pixmap's width is in device pixels, so a 32 pixel icon at ratio 2 counts as 16. With a
        // gap of 6 and text 100 wide the total is 122, and icon and text are centred as one.
        const int total = icon.width() / icon.devicePixelRatio() + 6 + textWidth;
        const int x = (width() - total) / 2;
        const int y = height() / 2;
        p.drawPixmap(QPoint(x, y - 8), icon);
        p.setPen(secondary);
        p.drawText(QRect(x + total - textWidth, y - 10, textWidth + 2, 20), Qt::AlignVCenter | Qt::AlignLeft, text);
        break;
      }
      default: {
        // A small spinner: an arc that the next repaint does not move (the load ends it).
        p.setPen(QPen(secondary, 2));
        // Qt counts angles in sixteenths of a degree: the arc starts at the top and runs 270
        // degrees anticlockwise.
        p.drawArc(QRectF(width() / 2.0 - 8, height() / 2.0 - 8, 16, 16), 90 * 16, 270 * 16);
        break;
      }
    }
  }

 private:
  MarkdownImageView* owner_;
};

}  // namespace

MarkdownImageView::MarkdownImageView(std::string alt, std::string source, std::optional<QUrl> fileURL,
                                     MarkdownImageInputs inputs, QWidget* parent)
    : QWidget(parent), alt_(std::move(alt)), sourceText_(std::move(source)), fileURL_(std::move(fileURL)),
      inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("markdown-image"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Metrics::noMargins);
  column->setSpacing(Metrics::small);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("markdown-image-text"));
  setAppFont(text_, AppFont::footnote());
  text_->setWordWrap(true);
  box_ = new ImageBox(this);
  box_->setObjectName(QStringLiteral("markdown-image-box"));
  box_->setAccessibleName(alt_.empty() ? tr("Image") : QString::fromStdString(alt_));
  caption_ = new QLabel(QString::fromStdString(alt_), this);
  caption_->setObjectName(QStringLiteral("markdown-image-caption"));
  caption_->setTextFormat(Qt::PlainText);
  caption_->setWordWrap(true);
  setAppFont(caption_, AppFont::footnote());
  setTextRole(text_, ColorRole::secondaryText);
  setTextRole(caption_, ColorRole::secondaryText);
  column->addWidget(text_);
  column->addWidget(box_);
  column->addWidget(caption_);
  // Comes last because it sets the text and visibility of the widgets made above.
  resolve();
}

// Defined here, where MarkdownImageSource is a complete type, as the unique_ptr to it needs for
// deletion.
MarkdownImageView::~MarkdownImageView() = default;

void MarkdownImageView::resolve() {
  const ChannelEnvironment* environment = findChannelEnvironment(this);
  // The message whose text this is, as the row that shows it names it.
  if (!inputs_.messageID) {
    // The nearest ancestor with a non-empty id wins. An id given by the caller, or found by an
    // earlier run, is kept.
    for (const QObject* o = parent(); o; o = o->parent()) {
      const QVariant id = o->property("markdownMessageID");
      if (id.isValid() && !id.toString().isEmpty()) {
        inputs_.messageID = id.toString().toStdString();
        break;
      }
    }
  }
  // An address given by the caller goes before the conversation's.
  const std::optional<std::string> agent =
      inputs_.drevanURL ? inputs_.drevanURL : (environment ? environment->drevanURL : std::nullopt);
  std::optional<MarkdownImageSource> resolved;
  if (fileURL_) {
    resolved = MarkdownImageSource::file(*fileURL_);
  } else {
    resolved = MarkdownImageSource::resolve(sourceText_, inputs_.messageID, agent);
  }
  source_ = resolved ? std::make_unique<MarkdownImageSource>(*resolved) : nullptr;
  if (!source_) {
    state_ = State::none;
    text_->setTextFormat(Qt::PlainText);
    text_->setText(QString::fromStdString(alt_));
  } else if (source_->kind == MarkdownImageSource::Kind::remote) {
    state_ = State::remote;
    const QString title =
        alt_.empty() ? source_->url.toString(QUrl::FullyEncoded) : QString::fromStdString(alt_);
    text_->setTextFormat(Qt::RichText);
    // Address and title are escaped because the label reads this as markup. Both go into one arg()
    // call, which replaces in a single pass; chained calls could take a percent escape in the
    // address for a place marker.
    text_->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                       .arg(source_->url.toString(QUrl::FullyEncoded).toHtmlEscaped(), title.toHtmlEscaped()));
    // The label must not open links itself, or linkActivated would not be emitted.
    text_->setOpenExternalLinks(false);
    QObject::connect(text_, &QLabel::linkActivated, this, [this](const QString& link) {
      const QUrl url(link);
      if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) {
        platform::openOrExplain(url, "the image", this);
      }
    });
  } else if (state_ == State::none || state_ == State::remote) {
    // Reached only from none or remote, so resolving again does not undo a load that is running or
    // finished.
    state_ = State::loading;
  }
  // Exactly one of box and text is shown. The caption goes only with the box, since the text label
  // already carries the alternative text.
  const bool boxed = source_ && source_->kind != MarkdownImageSource::Kind::remote;
  text_->setVisible(!boxed);
  box_->setVisible(boxed);
  caption_->setVisible(boxed && !alt_.empty());
}

void MarkdownImageView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Later shows, such as after hiding the view, neither resolve nor load again.
  if (started_) return;
  started_ = true;
  resolve();  // the screen's agent is known once the view is in it
  load();
}

void MarkdownImageView::load() {
  if (!source_ || source_->kind == MarkdownImageSource::Kind::remote) return;
  if (source_->kind == MarkdownImageSource::Kind::data) {
    tasks_.start([this, bytes = source_->data]() -> QCoro::Task<> {
      // Carries its own copy of the bytes and nothing of the view, since it runs on the image
      // executor.
      auto decode = [bytes]() -> std::optional<QImage> {
        auto decoded = decodeImageData(bytes);
        if (!decoded) return std::nullopt;
        return decoded->image;
      };
      std::optional<QImage> image = co_await tasks_.guard(platform::runOn(imageWorkExecutor(), std::move(decode)));
      if (image) image_ = *image;
      // Failed decoding leaves image_ null, and that alone tells the two outcomes apart.
      state_ = image_.isNull() ? State::failed : State::loaded;
      box_->update();
    });
    return;
  }
  const ChannelEnvironment* environment = findChannelEnvironment(this);
  std::optional<RemoteImageAccess> access;
  // The caller's token and address count only as a pair; with one missing, the conversation's
  // access is used, and without a conversation the access stays empty.
  if (inputs_.authToken && inputs_.drevanURL) {
    access = RemoteImageAccess{*inputs_.authToken, {QUrl(QString::fromStdString(*inputs_.drevanURL))}};
  } else if (environment) {
    access = environment->agentAccess();
  }
  Net::ServicesPtr net = inputs_.net;
  if (!net && environment && environment->apiClient) net = environment->apiClient->net();
  // Without network services no fetch can start, so the box shows the failure at once instead of
  // an endless spinner.
  if (!net) {
    state_ = State::failed;
    box_->update();
    return;
  }
  // Address, access and services are captured by value, so the fetch does not lean on source_,
  // which resolve() replaces.
  tasks_.start([this, net, url = source_->url, access]() -> QCoro::Task<> {
    auto fetch = loadRemoteImageData(net, url, access, std::string("markdown-image"));
    const RemoteImageResult result = co_await tasks_.guard(std::move(fetch));
    if (const auto* loaded = std::get_if<RemoteImageLoaded>(&result)) {
      image_ = loaded->image.image;
      state_ = State::loaded;
    } else {
      state_ = State::failed;
    }
    box_->update();
  });
}

QString MarkdownImageView::unavailableText() const {
  return alt_.empty() ? tr("Image unavailable") : QString::fromStdString(alt_) + tr(" (unavailable)");
}

std::optional<ImageViewerItem> MarkdownImageView::viewerItem() const {
  if (state_ != State::loaded || !source_) return std::nullopt;
  if (source_->kind == MarkdownImageSource::Kind::file) {
    const QString name = alt_.empty() ? lastPathComponent(sourceText_) : QString::fromStdString(alt_);
    return ImageViewerItem{source_->url, image_, name};
  }
  // Remote images never reach the loaded state, so only inline data gets here; it has no address
  // to pass on.
  return ImageViewerItem{QUrl(), image_, alt_.empty() ? tr("Image") : QString::fromStdString(alt_)};
}

void MarkdownImageView::mouseReleaseEvent(QMouseEvent* event) {
  // The box handles no mouse events, so its releases travel up to this widget with positions in
  // its coordinates, the ones geometry() uses. A left click on the box ends here even when there
  // is no image to open.
  if (event->button() == Qt::LeftButton && box_->isVisible() && box_->geometry().contains(event->position().toPoint())) {
    if (auto item = viewerItem(); item && inputs_.openImage) inputs_.openImage(*item, this);
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void MarkdownImageView::paintEvent(QPaintEvent* event) { QWidget::paintEvent(event); }

}  // namespace orvek

#include "moc_MarkdownImageView.cpp"

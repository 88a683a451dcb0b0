/*
 * Builds the port dialog, the row of one share link and the panel that shows a shared item. Values
 * come in through the constructors, and the user's choices leave through callbacks or the
 * clipboard. The dialog takes both its verdict on the text and the resulting port from the share
 * model's port functions, so an enabled button and an accepted port agree. A link row has one
 * changing state, its copied mark, which copy() sets and a delayed task clears. The activity panel
 * is settled once constructed.
 */
#include "App/VM/SharingViews.h"

#include <QtGui/QResizeEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "App/Networking/Clipboard.h"
#include "App/Look/LineField.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

QLabel* plainLabel(const QString& text, const AppFont& font, ColorRole role, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // QLabel guesses the format by default, so service text that looks like markup would be
  // rendered; plain text shows it as it is.
  label->setTextFormat(Qt::PlainText);
  setAppFont(label, font);
  setTextRole(label, role);
  return label;
}

// The button shows an icon and no words, so the label has to reach the user as tooltip and
// accessible name. Strong focus adds focus by click to the tab focus a QToolButton has by default.
QToolButton* iconButton(std::string_view symbol, const QString& label, const QString& objectName, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(objectName);
  button->setAutoRaise(true);
  button->setIcon(Icons::icon(symbol));
  button->setToolTip(label);
  button->setAccessibleName(label);
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

// A one-line label that cuts its text in the middle to the width it gets; the whole text is its tooltip.
class MiddleElidedLabel : public QLabel {
 public:
  MiddleElidedLabel(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
    setTextFormat(Qt::PlainText);
    setToolTip(plainToolTip(full_));
    setMinimumWidth(40);
    // With the Ignored policy the layout disregards the text's own width, so a long URL cannot
    // widen the row, and swapping in a shorter text does not disturb the width it was cut for.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(full_);
  }
  QString fullText() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Cut from full_ and not from the shown text, so widening the label brings the hidden middle
    // back.
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
  }
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    // A new font changes the text's width but need not cause a resize, so the cut is measured
    // again here. The row sets its font after construction and depends on this.
    if (event->type() == QEvent::FontChange) setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
  }

 private:
  QString full_;
};

}  // namespace

// ---- Port picker ----

PortPickerView::PortPickerView(std::int64_t currentPort, std::function<void(std::int64_t)> onSelect, QWidget* parent)
    : QDialog(parent), onSelect_(std::move(onSelect)) {
  // Closing by Set or Cancel deletes the dialog, so it has to be created with new, and its opener
  // must not use the pointer afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  SheetScaffold sheet(this, {.objectName = QStringLiteral("share-port-sheet"),
                             .title = tr("Port"),
                             .header = SheetHeader::toolbar,
                             .titleObjectName = QStringLiteral("share-port-title"),
                             .width = 380});
  sheet.addCancelButton(tr("Cancel"), QStringLiteral("share-port-cancel"));
  auto* header = plainLabel(tr("Custom Port"), AppFont::subheadline().withWeight(AppFont::Weight::semibold),
                            ColorRole::secondaryText, this);
  sheet.body()->addWidget(header);
  auto* row = new QHBoxLayout();
  field_ = new LineField(QString::number(currentPort), this);
  field_->setObjectName(QStringLiteral("share-port-custom-field"));
  field_->setPlaceholderText(QStringLiteral("3000\u20139999"));
  setAppFont(field_, AppFont::body());
  row->addWidget(field_, 1);
  set_ = new QPushButton(tr("Set"), this);
  set_->setObjectName(QStringLiteral("share-port-custom-set"));
  // Return in the field sets nothing: the field has no submit action.
  set_->setAutoDefault(false);
  row->addWidget(set_, 0, Qt::AlignVCenter);
  sheet.body()->addLayout(row);
  // Why Set is off, under the field, so a disabled button never stands there without a word.
  reason_ = new QLabel(this);
  reason_->setObjectName(QStringLiteral("share-port-custom-reason"));
  reason_->setWordWrap(true);
  reason_->setTextFormat(Qt::PlainText);
  setAppFont(reason_, AppFont::caption());
  setTextRole(reason_, ColorRole::secondaryText);
  sheet.body()->addWidget(reason_);
  sheet.finish();

  // sharePortRefusal gives no sentence exactly when sharePortFromText gives a port. Set is
  // therefore enabled just for texts that select() will accept, and the reason is visible just
  // while Set is off.
  const auto refresh = [this] {
    const auto refusal = sharePortRefusal(field_->text().toStdString());
    set_->setEnabled(!refusal);
    reason_->setText(QString::fromStdString(refusal.value_or(std::string())));
    reason_->setVisible(refusal.has_value());
  };
  // Run once by hand because the starting text was set before the signal was connected. A current
  // port of 80 opens with Set disabled and the range sentence showing.
  refresh();
  connect(field_, &LineField::textChanged, this, refresh);
  connect(set_, &QPushButton::clicked, this, [this] { select(); });
  // The sheet opens for typing a port: the field has the keys, the shown port selected so digits replace it.
  field_->selectAll();
  field_->setFocus(Qt::OtherFocusReason);
}

// Parses the text again instead of keeping a port from the last refresh, so the field stays the
// one source. The callback runs before accept(), while the dialog is still open.
void PortPickerView::select() {
  const auto port = sharePortFromText(field_->text().toStdString());
  if (!port) return;
  if (onSelect_) onSelect_(*port);
  accept();
}

// ---- Share link row ----

ShareLinkRow::ShareLinkRow(ShareLink link, std::optional<QUrl> url, std::function<void(const QUrl&)> onShare,
                           std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent), link_(std::move(link)), url_(std::move(url)) {
  // The token goes into the object names, so the rows of one list and their buttons can be told
  // apart.
  const QString token = QString::fromStdString(link_.token);
  setObjectName(QStringLiteral("share-link-row-") + token);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Metrics::none, Metrics::tight, Metrics::none, Metrics::tight);
  column->setSpacing(Metrics::snug);

  QLabel* first = nullptr;
  if (url_) {
    // One line, cut in the middle so both the host and the token's end stay readable.
    first = new MiddleElidedLabel(url_->toString(QUrl::FullyEncoded), this);
    setAppFont(first, AppFont::caption().monospaced());
    setTextRole(first, ColorRole::primaryText);
  } else {
    // Without a URL the row still identifies its link by the shortened token and can remove it;
    // copy and share are left out, as they would have nothing to hand over.
    first = plainLabel(QString::fromStdString(shortenedShareToken(link_.token)), AppFont::caption().monospaced(),
                       ColorRole::primaryText, this);
  }
  first->setObjectName(QStringLiteral("share-link-text-") + token);
  column->addWidget(first);

  auto* second = new QHBoxLayout();
  second->setSpacing(Metrics::roomy);
  auto* uses = plainLabel(QString::fromStdString(shareUseCountText(link_.useCount)), AppFont::caption2(),
                          ColorRole::secondaryText, this);
  uses->setObjectName(QStringLiteral("share-link-uses-") + token);
  second->addWidget(uses, 0, Qt::AlignVCenter);
  second->addStretch(1);
  if (url_) {
    copyButton_ = iconButton("doc.on.doc", tr("Copy link"), QStringLiteral("share-link-copy-") + token, this);
    connect(copyButton_, &QToolButton::clicked, this, [this] { copy(); });
    second->addWidget(copyButton_);
    auto* share = iconButton("square.and.arrow.up", tr("Share link"), QStringLiteral("share-link-share-") + token, this);
    // onShare is captured by value, since the click comes long after the constructor's parameter
    // is gone.
    connect(share, &QToolButton::clicked, this, [this, onShare] {
      if (onShare && url_) onShare(*url_);
    });
    second->addWidget(share);
  }
  auto* remove = iconButton("trash", tr("Remove link"), QStringLiteral("share-link-remove-") + token, this);
  // Replaces the icon set by iconButton with the same symbol in the destructive colour.
  remove->setIcon(Icons::icon("trash", color(ColorRole::destructive, this)));
  // The row does not hide or delete itself here; it stays as it is until its owner acts on the
  // callback.
  connect(remove, &QToolButton::clicked, this, [onRemove] {
    if (onRemove) onRemove();
  });
  second->addWidget(remove);
  column->addLayout(second);
}

void ShareLinkRow::copy() {
  // copy() is public and can be called on a row that has no URL and thus no copy button; nothing
  // is copied or marked then.
  if (!url_) return;
  copyToClipboard(url_->toString(QUrl::FullyEncoded).toStdString());
  showCopied(true);
  // Each copy has its own timer; the first to run puts the icon back.
  tasks_.start([this](platform::CancellationToken token) -> QCoro::Task<void> {
    co_await platform::sleep(platform::seconds(kCopiedSeconds), token);
    showCopied(false);
  });
}

void ShareLinkRow::showCopied(bool copied) {
  copied_ = copied;
  // copyButton_ is null in a row without a URL. The icon and the value of isCopied() change
  // together here.
  if (copyButton_) copyButton_->setIcon(Icons::icon(copied ? "checkmark" : "doc.on.doc"));
}

// ---- Activity view ----

ActivityView::ActivityView(QVariantList items, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("share-activity"));
  auto* column = new QVBoxLayout(this);
  column->setSpacing(Metrics::regular);
  std::optional<QString> text;
  QString copyTitle;
  // Just the first item counts: a list that starts with a number ends in the fallback even if a
  // string follows.
  if (!items.isEmpty()) {
    const QVariant& first = items.front();
    // The stored type is compared exactly. Asking whether the value converts to a string would
    // also let in numbers and other types QVariant can turn into text.
    if (first.typeId() == QMetaType::QUrl) {
      text = first.toUrl().toString(QUrl::FullyEncoded);
      copyTitle = tr("Copy URL");
    } else if (first.typeId() == QMetaType::QString) {
      text = first.toString();
      copyTitle = tr("Copy");
    }
  }
  // Tests for presence, not content: an empty string as first item still gets the text and copy
  // button. The fallback returns early, so it has no button.
  if (!text) {
    auto* fallback = plainLabel(tr("Sharing is iOS-only for now."), AppFont::body(), ColorRole::secondaryText, this);
    fallback->setObjectName(QStringLiteral("share-activity-unavailable"));
    column->addWidget(fallback, 0, Qt::AlignCenter);
    return;
  }
  auto* shown = plainLabel(*text, AppFont::body().monospaced(), ColorRole::primaryText, this);
  shown->setObjectName(QStringLiteral("share-activity-text"));
  shown->setWordWrap(true);
  shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  shown->setAlignment(Qt::AlignCenter);
  column->addWidget(shown);
  auto* copy = new QPushButton(copyTitle, this);
  copy->setObjectName(QStringLiteral("share-activity-copy"));
  // The text is converted and captured by value now, so the button does not depend on the label or
  // on `items`.
  connect(copy, &QPushButton::clicked, this, [value = text->toStdString()] { copyToClipboard(value); });
  column->addWidget(copy, 0, Qt::AlignCenter);
}

}  // namespace orvek

#include "moc_SharingViews.cpp"

#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"

#include <QtWidgets/QLayout>

#include <QtGui/QKeySequence>
#include <QtGui/QShortcut>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "App/Look/Colors.h"

namespace orvek {

SheetHeaderModifier::SheetHeaderModifier(std::optional<QString> title, QWidget* parent) : QWidget(parent) {
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(Metrics::large, Metrics::roomy, Metrics::large, Metrics::medium);
  row_->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  if (title) {
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setAlignment(Qt::AlignCenter);
    setAppFont(title_, AppFont::headline());
    setTitle(*title);
  }
}

void SheetHeaderModifier::addLeading(QWidget* widget) {
  widget->setParent(this);
  setAppFont(widget, AppFont::body().withWeight(AppFont::Weight::semibold));
  row_->insertWidget(leadingCount_++, widget);
}

void SheetHeaderModifier::addTrailing(QWidget* widget) {
  widget->setParent(this);
  setAppFont(widget, AppFont::body().withWeight(AppFont::Weight::semibold));
  row_->addWidget(widget);
}

void SheetHeaderModifier::setTitle(const QString& title) {
  if (!title_) return;
  fullTitle_ = title;
  title_->setText(title);
  shownTitle_ = title;
  placeTitle();
}

QSize SheetHeaderModifier::sizeHint() const {
  QSize size = row_->sizeHint();
  if (title_) {
    const QMargins m = row_->contentsMargins();
    size.setHeight(std::max(size.height(), title_->sizeHint().height() + m.top() + m.bottom()));
  }
  return size;
}

QSize SheetHeaderModifier::minimumSizeHint() const {
  QSize size = row_->minimumSize();
  size.setHeight(sizeHint().height());
  return size;
}

void SheetHeaderModifier::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeTitle();
}

bool SheetHeaderModifier::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutRequest) placeTitle();
  return handled;
}

void SheetHeaderModifier::placeTitle() {
  if (!title_) return;
  // A title set on the label itself (a sheet that retitles itself) is the title from now on.
  if (title_->text() != shownTitle_) fullTitle_ = title_->text();
  // Centred on the whole bar, whatever the two sides hold.
  const QMargins m = row_->contentsMargins();
  const QRect area = rect().adjusted(m.left() + kTitleClearance, m.top(), -(m.right() + kTitleClearance), -m.bottom());
  const int width = std::max(0, area.width());
  // Not laid out yet: the whole title until the bar has its width.
  shownTitle_ = rect().width() <= 1 ? fullTitle_ : title_->fontMetrics().elidedText(fullTitle_, Qt::ElideRight, width);
  title_->setText(shownTitle_);
  title_->setGeometry(area.left(), area.top(), width, area.height());
  title_->raise();
}

SheetScaffold::SheetScaffold(QDialog* dialog, SheetOptions options) : dialog_(dialog), options_(std::move(options)) {
  dialog_->setObjectName(options_.objectName);
  dialog_->setWindowTitle(options_.title);
  dialog_->setWindowModality(Qt::WindowModal);
  if (options_.minimumWidth > 0) dialog_->setMinimumWidth(options_.minimumWidth);

  const QString titleName =
      options_.titleObjectName.isEmpty() ? options_.objectName + QStringLiteral("-title") : options_.titleObjectName;
  auto makeTitle = [&](QWidget* parent) {
    title_ = new QLabel(options_.title, parent);
    title_->setObjectName(titleName);
    setAppFont(title_, options_.titleFont);
  };

  outer_ = new QVBoxLayout(dialog_);
  if (!options_.scrolls) {
    // One column holds the title, the body and the buttons.
    outer_->setContentsMargins(options_.bodyMargins);
    outer_->setSpacing(options_.bodySpacing);
  } else {
    outer_->setContentsMargins(Metrics::noMargins);
    outer_->setSpacing(Metrics::none);
  }

  switch (options_.header) {
    case SheetHeader::toolbar: {
      toolbar_ = new SheetHeaderModifier(options_.title, dialog_);
      toolbar_->setObjectName(options_.objectName + QStringLiteral("-toolbar"));
      toolbarRow_ = toolbar_->row();
      title_ = toolbar_->titleLabel();
      title_->setObjectName(titleName);
      setAppFont(title_, options_.titleFont);
      outer_->addWidget(toolbar_);
      break;
    }
    case SheetHeader::centredHeading:
      makeTitle(dialog_);
      title_->setAlignment(Qt::AlignCenter);
      // Over a scrolling body the heading keeps its own padding; otherwise the body's margins hold it.
      title_->setContentsMargins(options_.scrolls ? QMargins(16, 12, 16, 4) : QMargins(0, 4, 0, 4));
      outer_->addWidget(title_);
      break;
    case SheetHeader::inlineTitle:
      makeTitle(dialog_);
      outer_->addWidget(title_);
      outer_->addSpacing(6);
      break;
    case SheetHeader::none:
      break;
  }

  if (options_.scrolls) {
    auto* scroll = new QScrollArea(dialog_);
    scroll->setObjectName(options_.scrollObjectName);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bodyWidget_ = new QWidget(scroll);
    body_ = new QVBoxLayout(bodyWidget_);
    body_->setContentsMargins(options_.bodyMargins);
    body_->setSpacing(options_.bodySpacing);
    scroll->setWidget(bodyWidget_);
    outer_->addWidget(scroll, 1);
  } else {
    bodyWidget_ = dialog_;
    body_ = outer_;
  }
}

QLabel* SheetScaffold::addErrorLabel(const QString& objectName, const AppFont& font) {
  auto* label = new QLabel(bodyWidget_);
  label->setObjectName(objectName);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setAppFont(label, font);
  setTextRole(label, ColorRole::error);
  label->hide();
  body_->addWidget(label);
  return label;
}

QHBoxLayout* SheetScaffold::buttonRow() {
  if (toolbarRow_) return toolbarRow_;
  if (!buttons_) {
    buttons_ = new QHBoxLayout();
    if (options_.scrolls) {
      buttons_->setContentsMargins(options_.footerMargins);
      buttons_->setSpacing(Metrics::compact);
    }
    buttons_->addStretch(1);
  }
  return buttons_;
}

QPushButton* SheetScaffold::addCancelButton(const QString& text, const QString& objectName, bool rejects) {
  QWidget* parent = toolbarRow_ ? toolbarRow_->parentWidget() : dialog_;
  auto* cancel = new QPushButton(text, parent);
  cancel->setObjectName(objectName);
  cancel->setAccessibleName(objectName);
  cancel->setAutoDefault(false);
  if (toolbar_) {
    toolbar_->addLeading(cancel);
  } else {
    buttonRow()->addWidget(cancel);
  }
  if (rejects) QObject::connect(cancel, &QPushButton::clicked, dialog_, &QDialog::reject);
  return cancel;
}

QPushButton* SheetScaffold::addPrimaryButton(const QString& text, const QString& objectName) {
  QWidget* parent = toolbarRow_ ? toolbarRow_->parentWidget() : dialog_;
  primary_ = new QPushButton(text, parent);
  primary_->setObjectName(objectName);
  primary_->setAccessibleName(objectName);
  primary_->setAutoDefault(false);
  primary_->setDefault(options_.returnPressesPrimary);
  setAppFont(primary_, AppFont::body().withWeight(AppFont::Weight::semibold));
  if (toolbar_) toolbar_->addTrailing(primary_);
  else buttonRow()->addWidget(primary_);
  if (options_.saveShortcut) {
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
      auto* shortcut = new QShortcut(keys, dialog_);
      QPushButton* button = primary_;
      QObject::connect(shortcut, &QShortcut::activated, button, [button] {
        if (button->isEnabled() && button->isVisible()) button->click();
      });
    }
  }
  return primary_;
}

void SheetScaffold::addToButtonRow(QWidget* widget) { buttonRow()->addWidget(widget); }

void SheetScaffold::finish() {
  // Height beyond what the body needs goes to a part that asked to grow, else below the body's content.
  bool grows = false;
  for (int i = 0; i < body_->count(); ++i) grows = grows || body_->stretch(i) > 0;
  if (!grows) body_->addStretch(1);
  if (buttons_) {
    if (!options_.scrolls) outer_->addSpacing(12);
    outer_->addLayout(buttons_);
  }
  if (options_.width > 0) {
    dialog_->resize(options_.width, options_.height > 0 ? options_.height : dialog_->sizeHint().height());
  }
}

void SheetScaffold::showError(QLabel* label, const std::optional<std::string>& text) {
  label->setText(QString::fromStdString(text.value_or(std::string())));
  label->setVisible(text.has_value());
  // A sheet sized before the error came grows to fit its lines, so the text never runs over the fields above it.
  QWidget* window = label->window();
  QLayout* layout = window ? window->layout() : nullptr;
  if (!text || !layout) return;
  layout->activate();
  const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(window->width())
                                                 : layout->totalSizeHint().height();
  if (window->height() < needed) window->resize(window->width(), needed);
}

}  // namespace orvek

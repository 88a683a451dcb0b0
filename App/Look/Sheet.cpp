#include "App/Look/Sheet.h"

#include <QtGui/QKeySequence>
#include <QtGui/QShortcut>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/Colors.h"

namespace orvek {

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
    outer_->setContentsMargins(0, 0, 0, 0);
    outer_->setSpacing(0);
  }

  switch (options_.header) {
    case SheetHeader::toolbar: {
      auto* bar = new QWidget(dialog_);
      bar->setObjectName(options_.objectName + QStringLiteral("-toolbar"));
      toolbarRow_ = new QHBoxLayout(bar);
      toolbarRow_->setContentsMargins(12, 10, 12, 10);
      toolbarRow_->setSpacing(8);
      toolbarRow_->addStretch(1);
      makeTitle(bar);
      toolbarRow_->addWidget(title_);
      toolbarRow_->addStretch(1);
      outer_->addWidget(bar);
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
      buttons_->setSpacing(8);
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
  if (toolbarRow_) {
    toolbarRow_->insertWidget(0, cancel);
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
  buttonRow()->addWidget(primary_);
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
}

}  // namespace orvek

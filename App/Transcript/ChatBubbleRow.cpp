/*
 * Wraps a message's content in a bubble and connects it to selection, a context menu and a copy
 * button. The constructor fixes the side, width and bottom room, then creates the selection and
 * its overlay before the content goes in. Pointer and keyboard mark events feed one shared hover
 * state, which requests the copy button the first time it turns true. The menu's actions call back
 * into the row, where the text comes from the selection or from the copyText closure. The host may
 * be null, so its use is guarded throughout.
 */
#include "App/Transcript/ChatBubbleRow.h"

#include <QtCore/QLocale>
#include <QtCore/QUuid>
#include <QtGui/QContextMenuEvent>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/FileDialogFolder.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Networking/Clipboard.h"
#include "App/Networking/ReevalCounters.h"
#include "App/Transcript/BoundedText.h"
#include "App/Transcript/ChatBubbleRules.h"
#include "App/Transcript/PieceColumnLayout.h"
#include "App/Transcript/TextSelection.h"
#include "App/Transcript/TextSelectionSpan.h"
#include "App/Transcript/TextSelectionView.h"
#include "App/Transcript/TranscriptKeyboardMark.h"
#include "Platform/Widgets/Desktop.h"

namespace orvek {

void ChatBubbleRow::setAccessibilityLabel(const QString& label) {
  fields_.accessibilityLabel = label;
  setAccessibleName(label);
}

ChatBubbleRow::ChatBubbleRow(Fields fields, QWidget* content, std::shared_ptr<const ChatBubbleHost> context,
                             QWidget* parent)
    : QWidget(parent), fields_(std::move(fields)), context_(std::move(context)), bubble_(new QWidget(this)) {
  // The constructor's parameters have been moved from by now, so the body must read fields_ and
  // context_.
  if (context_ && context_->bubbleCounters()) context_->bubbleCounters()->bump("ChatBubbleRow");
  setObjectName(QStringLiteral("chat-bubble-row"));
  setAccessibleName(fields_.accessibilityLabel);
  bubble_->setObjectName(fields_.isUser ? QStringLiteral("user-bubble") : QStringLiteral("agent-bubble"));
  new PieceColumnLayout(bubble_, Metrics::none);
  if (fields_.isUser) bubble_->setMaximumWidth(ChatBubbleRules::kUserMaxWidth);

  const int bottom = ChatBubbleRules::bottomSpace(fields_.isUser, fields_.showsCopyButton);
  if (fields_.isUser) {
    // User bubbles stand at the trailing edge and take no more than their text needs.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, bottom);
    row->setSpacing(Metrics::none);
    // The stretch takes the spare width and pushes the bubble to the trailing edge.
    row->addStretch(1);
    row->addWidget(bubble_, 0, Qt::AlignRight | Qt::AlignTop);
  } else {
    // An agent's bubble is as wide as the row.
    auto* row = new PieceColumnLayout(this, Metrics::none);
    row->setContentsMargins(0, 0, 0, bottom);
    row->addWidget(bubble_);
  }

  // Dragging selects text inside the bubble.
  if (context_ && context_->bubbleMonitors() && context_->bubbleScheduler()) {
    // The overlay is given a reference to the selection, so the selection has to exist first.
    selection_ = std::make_unique<TextSelection>();
    selectionView_ = new TextSelectionView(bubble_, *selection_, *context_->bubbleMonitors(), *context_->bubbleScheduler());
  }
  // Comes after the overlay is made, because setContent can place the content beneath it only if
  // it already exists.
  if (content) setContent(content);

  // The copy button is made when the pointer first comes over the row (most rows are never pointed at), or when the
  // transcript's keyboard mark first comes onto it; it shows while either is there.
  if (fields_.showsCopyButton) {
    setAttribute(Qt::WA_Hover);
    new RowKeyboardFocusWatch(this, [this](bool marked) {
      keyboardMarked_ = marked;
      showCopyButtonWhileNeeded();
    });
  }
  setContextMenuPolicy(Qt::DefaultContextMenu);
}

void ChatBubbleRow::setContent(QWidget* content) {
  // Adding to the layout makes the content a child of bubble_, and stackUnder works only between
  // siblings, so this must come first.
  bubble_->layout()->addWidget(content);
  // The selection is drawn over the text.
  if (selectionView_) content->stackUnder(selectionView_);
}

ChatBubbleRow::~ChatBubbleRow() {
  // The selection overlay refers to the selection: it goes first. The copy button watches the hover state.
  delete bubble_;
  // Deleted by hand because Qt would delete child widgets in the base destructor, after hover_ and
  // selection_ are already gone. If no button was ever made the pointer is null and this does
  // nothing.
  delete copyButton_;
}

QMenu* ChatBubbleRow::makeContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("chat-bubble-menu"));
  // False without a host, and the fork item is then not listed, so its case below can use context_
  // and the message id unchecked.
  const bool hasFork = context_ && static_cast<bool>(context_->bubbleFork());
  for (const auto item : ChatBubbleRules::menuItems(fields_.forkMessageID.has_value(), hasFork,
                                                    fields_.openInSlack.has_value())) {
    switch (item) {
      case ChatBubbleRules::MenuItem::copy:
        menu->addAction(Icons::icon("doc.on.doc"), tr("Copy"), this, [this] { copy(); });
        break;
      case ChatBubbleRules::MenuItem::share:
        menu->addAction(Icons::icon("square.and.arrow.up"), tr("Share…"), this, [this] { share(); });
        break;
      case ChatBubbleRules::MenuItem::selectText:
        menu->addAction(Icons::icon("selection.pin.in.out"), tr("Select Text"), this, [this] { selectText(); })
            ->setObjectName(QStringLiteral("message-select-text"));
        break;
      case ChatBubbleRules::MenuItem::fork: {
        // The action and the id are copied into the closure, so a later click doesn't depend on
        // what the host or the fields hold by then.
        auto fork = context_->bubbleFork();
        const std::string id = *fields_.forkMessageID;
        menu->addAction(Icons::icon("arrow.triangle.branch"), tr("Fork from here"), this, [fork, id] { fork(id); })
            ->setObjectName(QStringLiteral("message-fork"));
        break;
      }
      case ChatBubbleRules::MenuItem::openInSlack: {
        const QUrl url = *fields_.openInSlack;
        // An empty function stands in when there is no host; the click then goes to the platform's
        // opener. The link itself is present whenever this item is listed.
        auto open = context_ ? context_->bubbleOpenInSlack() : std::function<void(const QUrl&)>{};
        menu->addAction(Icons::icon("arrow.up.forward.square"), tr("Open in Slack"), this,
                        [this, url, open] {
                          if (open) {
                            open(url);
                          } else {
                            platform::openOrExplain(url, "the message in Slack", this);
                          }
                        })
            ->setObjectName(QStringLiteral("message-open-in-slack"));
        break;
      }
      case ChatBubbleRules::MenuItem::timestamp:
        menu->addSeparator();
        // Disabled, so the time reads as a label and can't be chosen.
        menu->addAction(ChatBubbleRules::timestampText(fields_.timestamp, QLocale()))->setEnabled(false);
        break;
    }
  }
  return menu;
}

// Tries three sources in turn: a selection spanning several rows, provided this bubble holds part
// of it, then this bubble's own selection, then the full copy text. If the span yields no text,
// control falls through to the other two.
void ChatBubbleRow::copy() {
  // A selection that runs on into other rows is copied whole.
  if (const TextSelectionSpan* span = TextSelectionSpan::of(this);
      span && span->spansAreas() && selection_ && selection_->hasSelection()) {
    if (const auto text = span->text()) {
      copyToClipboard(text->toStdString());
      return;
    }
  }
  std::string selected;
  if (selection_) {
    if (const auto text = selection_->selectedText()) selected = text->toStdString();
  }
  // The closure runs only when nothing is selected, so the whole text isn't built just to be
  // dropped.
  const std::string whole = selected.empty() && fields_.copyText ? fields_.copyText() : std::string();
  copyToClipboard(ChatBubbleRules::copiedText(selected, whole));
}

bool ChatBubbleRow::selectText() {
  MessageSheetPresenter* presenter = FullTextSheets::presenterFor(this);
  if (!presenter) return false;
  // A fresh id goes with each request, so asking twice for the same text still gives two distinct
  // requests.
  presenter->selectableText.set(
      SelectableTextRequest{QUuid::createUuid(), fields_.copyText ? fields_.copyText() : std::string()});
  return true;
}

void ChatBubbleRow::share() {
  const QString path =
      QFileDialog::getSaveFileName(this, tr("Share"), FileDialogFolder::proposed(tr("Message.txt")), tr("Text (*.txt)"));
  // The path is empty when the dialog is cancelled; nothing is written and the folder isn't
  // recorded.
  if (path.isEmpty()) return;
  FileDialogFolder::chosen(path);
  if (const auto error = ChatBubbleRules::saveSharedFile(
          path, QByteArray::fromStdString(fields_.copyText ? fields_.copyText() : std::string()))) {
    QMessageBox::warning(this, tr("Share"), QString::fromStdString(*error));
  }
}

void ChatBubbleRow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = makeContextMenu(this);
  // The menu is parented to the row and built for each event. popup() returns at once, so the menu
  // can't be deleted here, and without this attribute old menus would pile up until the row is
  // destroyed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
  event->accept();
}

void ChatBubbleRow::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  // A row without a copy button leaves pointerOver_ false and so never requests one.
  if (!fields_.showsCopyButton) return;
  pointerOver_ = true;
  showCopyButtonWhileNeeded();
}

void ChatBubbleRow::showCopyButtonWhileNeeded() {
  // Either cause is enough: if the pointer leaves while the keyboard mark stays, the state is
  // false or true, so the button keeps showing.
  hover_.setHovering(pointerOver_ || keyboardMarked_);
  if (!copyButton_ && hover_.isHovering()) makeCopyButton_.request();
}

void ChatBubbleRow::makeCopyButton() {
  // Time passes between the request and this call. The pointer may have left by then, and a button
  // must not be made twice.
  if (copyButton_ || !hover_.isHovering()) return;
  copyButton_ = new MessageCopyButton(hover_, fields_.isUser, [this] {
    return fields_.copyText ? fields_.copyText() : std::string();
  }, this);
  // The row may not be resized again soon, so the new button is positioned right away.
  placeCopyButton();
}

void ChatBubbleRow::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  pointerOver_ = false;
  // Changes the hover state alone; a button once made is kept and reused the next time the pointer
  // enters.
  hover_.setHovering(keyboardMarked_);
}

void ChatBubbleRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeCopyButton();
}

void ChatBubbleRow::placeCopyButton() {
  // Resizes also happen before the button exists, as in a row that is never hovered.
  if (!copyButton_) return;
  // Below a user bubble's trailing corner (in the room left for it); at the lower trailing end of an agent's row.
  copyButton_->place(QRectF(bubble_->geometry()), QSizeF(size()));
}

}  // namespace orvek

#include "moc_ChatBubbleRow.cpp"

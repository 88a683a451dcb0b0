/*
 * Builds the tinted cards that show a message's warning or error text. The texts are set once in
 * the constructors, and the part that changes afterwards is the retry line of an error row. That
 * line mirrors an ErrorRetryModel: a click goes through retry() to the model, and the model's
 * changed callback leads to render(), which copies title, busy state and failure text into the
 * widgets. The model gets its request from retryRequest() while the row is being constructed.
 */
#include "App/Transcript/WarningErrorRows.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Metrics.h"
#include "App/Networking/API/APIClient.h"
#include "App/Transcript/CardFrame.h"

namespace orvek {

namespace {

// Plain text format keeps markup in a message literal: "<b>x</b>" appears with its tags instead of
// as a bold x.
QLabel* wrappingLabel(const QString& text, const AppFont& font, ColorRole role, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  setAppFont(label, font);
  setTextRole(label, role);
  return label;
}

// Gives an empty function when the host has no client or no agent URL. Otherwise the lambda holds
// its own copies of the client handle, the URL and the conversation id, so it stays usable after
// message and host are gone. It contains no co_await itself and just hands on the client's task.
std::function<QCoro::Task<void>()> retryRequest(const MessageSnapshot& message, const TranscriptCardHost& host) {
  if (!host.api || !host.drevanURL) return {};
  return [api = host.api, url = *host.drevanURL, id = message.conversationID()]() -> QCoro::Task<void> {
    return api->retryConversation(url, id);
  };
}

}  // namespace

WarningRow::WarningRow(const MessageSnapshot& message, QWidget* parent) : QWidget(parent) {
  setObjectName("warning-row");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  auto* card = new CardFrame(CardTint::role(ColorRole::warning), 0.12, 14, this);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(Metrics::regular, Metrics::compact, Metrics::regular, Metrics::compact);
  row->setSpacing(Metrics::snug);
  text_ = wrappingLabel(QString::fromStdString(WarningErrorTexts::warningText(message)), AppFont::subheadline(),
                        ColorRole::warning, card);
  text_->setObjectName("warning-text");
  row->addWidget(text_, 1, Qt::AlignTop);
  outer->addWidget(card);
}

QString WarningRow::warningText() const { return text_->text(); }

// host is copied into host_, not moved, because the initializer of model_ runs after it and still
// reads host.
ErrorRow::ErrorRow(const MessageSnapshot& message, TranscriptCardHost host, QWidget* parent)
    : QWidget(parent), message_(message), host_(host), model_(retryRequest(message, host), host.clock()) {
  setObjectName("error-row");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  auto* card = new CardFrame(CardTint::role(ColorRole::error), 0.12, 14, this);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(Metrics::regular, Metrics::compact, Metrics::regular, Metrics::compact);
  column->setSpacing(Metrics::compact);
  text_ = wrappingLabel(QString::fromStdString(WarningErrorTexts::errorText(message)), AppFont::subheadline(),
                        ColorRole::error, card);
  text_->setObjectName("error-text");
  // Lets the user select and copy the error text, which the warning card does not offer.
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column->addWidget(text_);
  // For any other error, retry_ and retryError_ both stay null and the card holds the text alone.
  if (message_.isRetryableError()) {
    auto* row = new QHBoxLayout();
    row->setSpacing(Metrics::compact);
    retry_ = new QPushButton(card);
    retry_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    retry_->setObjectName("error-retry-button");
    setAppFont(retry_, AppFont::subheadline().withWeight(AppFont::Weight::medium));
    setTextRole(retry_, ColorRole::error);
    connect(retry_, &QPushButton::clicked, this, [this] { retry(); });
    row->addWidget(retry_);
    retryError_ = wrappingLabel(QString(), AppFont::caption(), ColorRole::secondaryText, card);
    retryError_->setObjectName("error-retry-error");
    row->addWidget(retryError_, 1);
    row->addStretch(0);
    column->addLayout(row);
  }
  outer->addWidget(card);
  // The callback captures this, and the model holding it is a member of the same row. The direct
  // render() after it gives the button its first title, as it was created without one.
  model_.changed = [this] { render(); };
  render();
}

QString ErrorRow::errorText() const { return text_->text(); }

void ErrorRow::render() {
  // retry_ and retryError_ are created together, so this one check covers both.
  if (!retry_) return;
  retry_->setText(QString::fromStdString(model_.buttonTitle()));
  retry_->setAccessibleName(retry_->text());
  retry_->setEnabled(!model_.retrying());
  const auto& failure = model_.retryError();
  retryError_->setText(failure ? QString::fromStdString(*failure) : QString());
  // Hiding the label, and not just emptying it, takes it out of the layout while there is no
  // failure.
  retryError_->setVisible(failure.has_value());
}

}  // namespace orvek

#include "moc_WarningErrorRows.cpp"

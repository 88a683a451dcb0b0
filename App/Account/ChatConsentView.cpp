/*
 * Builds the consent screen, a centred column of icon, title, explanation and button, and reports
 * the user's agreement to the owner. The button leads to the model's allow(), which runs the
 * owner's callback; the view does not hide itself, so replacing it is left to the owner.
 */
#include "App/Account/ChatConsentView.h"

#include "App/Look/AppFont.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace orvek {

void ChatConsentModel::allow() {
  if (allowed_) return;
  // Set before the callback runs, so a second press, or a callback that leads back here, returns
  // at the check above. An empty callback is skipped, since calling an empty std::function throws.
  allowed_ = true;
  if (onAllow_) onAllow_();
}

ChatConsentView::ChatConsentView(std::function<void()> onAllow, QWidget* parent)
    : QWidget(parent), model_(std::move(onAllow)) {
  setObjectName(QStringLiteral("chat-consent"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::page, Metrics::page, Metrics::page, Metrics::page);
  // This stretch and the equal one at the end share the spare height, which keeps the column
  // vertically centred.
  outer->addStretch(1);

  auto* column = new QWidget(this);
  column->setMaximumWidth(440);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::roomy);

  auto* icon = new QLabel(column);
  icon->setObjectName(QStringLiteral("chat-consent-icon"));
  icon->setPixmap(Icons::pixmap("sparkles", 40, palette().color(QPalette::Highlight)));
  icon->setAlignment(Qt::AlignHCenter);
  layout->addWidget(icon);

  auto* title = new QLabel(QString::fromUtf8(ChatConsentModel::kTitle), column);
  title->setObjectName(QStringLiteral("chat-consent-title"));
  title->setAlignment(Qt::AlignHCenter);
  setAppFont(title, AppFont::title2().withWeight(AppFont::Weight::semibold));
  layout->addWidget(title);

  auto* body = new QLabel(QString::fromUtf8(ChatConsentModel::kBody), column);
  body->setObjectName(QStringLiteral("chat-consent-body"));
  body->setWordWrap(true);
  body->setAlignment(Qt::AlignHCenter);
  setAppFont(body, AppFont::body());
  layout->addWidget(body);

  auto* allow = new QPushButton(QString::fromUtf8(ChatConsentModel::kAllowTitle), column);
  allow->setObjectName(QStringLiteral("chat-consent-allow"));
  allow->setAccessibleName(allow->objectName());
  allow->setDefault(true);
  setAppFont(allow, AppFont::headline());
  connect(allow, &QPushButton::clicked, this, [this] { model_.allow(); });
  layout->addWidget(allow, 0, Qt::AlignHCenter);

  outer->addWidget(column, 0, Qt::AlignHCenter);
  outer->addStretch(1);
}

}  // namespace orvek

#include "moc_ChatConsentView.cpp"

/*
 * Draws the logo and lays out the sign-in screen from top to bottom: header, sign-in button, then
 * the two links. The constructor builds the whole widget tree once and wires each click to the
 * model, which does the work; nothing is updated afterwards. Object names double as accessible
 * names, and the button's style sheet also selects by one of them.
 */
#include "App/SignIn/AuthView.h"

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "App/SignIn/SignInFonts.h"

namespace orvek {

QPixmap orvyLogo(int size, qreal devicePixelRatio) {
  // The pixmap is sized in device pixels, so 120 at ratio 2 gives 240 by 240. Setting the ratio
  // afterwards lets the drawing below keep using logical coordinates from 0 to size.
  QPixmap pixmap(QSize(size, size) * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  // A new pixmap has undefined content, and the corners outside the rounded square are never
  // painted.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, 0, size, size);
  QLinearGradient fill(box.topLeft(), box.bottomRight());
  fill.setColorAt(0, QColor(0x4F, 0x7C, 0xF7));
  fill.setColorAt(1, QColor(0x7B, 0x4F, 0xE0));
  QPainterPath rounded;
  rounded.addRoundedRect(box.adjusted(2, 2, -2, -2), size * 0.22, size * 0.22);
  p.fillPath(rounded, fill);
  // A ring with a small orbiting dot.
  QPen ring(Qt::white, size * 0.09);
  p.setPen(ring);
  p.setBrush(Qt::NoBrush);
  const qreal r = size * 0.24;
  const QPointF c(size * 0.5, size * 0.52);
  p.drawEllipse(c, r, r);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  // At size 120 the ring is centred on (60, 62.4) with radius 28.8, which puts the dot at (87.36,
  // 35.04) with radius 8.4. Being 0.95 of the radius away on both axes, it sits outside the ring's
  // centre line, at the upper right.
  p.drawEllipse(QPointF(c.x() + r * 0.95, c.y() - r * 0.95), size * 0.07, size * 0.07);
  return pixmap;
}

namespace {

QLabel* linkLabel(const QString& title, const char* identifier, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(identifier);
  label->setAccessibleName(identifier);
  label->setTextFormat(Qt::RichText);
  // The label emits linkActivated only for an anchor, so the text is wrapped in one whose target
  // is a mere placeholder. The title is escaped because it is inserted into rich text.
  label->setText(QString("<a href=\"#\" style=\"color: palette(placeholder-text); text-decoration: none;\">%1</a>")
                     .arg(title.toHtmlEscaped()));
  label->setCursor(Qt::PointingHandCursor);
  label->setFont(signInFont(SignInFontRole::footnote));
  return label;
}

}  // namespace

AuthView::AuthView(std::shared_ptr<AuthScreenModel> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
  setObjectName("auth-view");
  auto* stack = new QVBoxLayout(this);
  stack->setSpacing(32);
  stack->setContentsMargins(0, 0, 0, 0);
  // This stretch and the equal one below the header share the spare height, which centres the
  // header in the space above the button.
  stack->addStretch(1);

  auto* header = new QVBoxLayout;
  header->setSpacing(16);
  auto* logo = new QLabel(this);
  logo->setObjectName("auth-logo");
  logo->setAccessibleName("auth-logo");
  logo->setPixmap(orvyLogo(120, devicePixelRatioF()));
  logo->setFixedSize(120, 120);
  header->addWidget(logo, 0, Qt::AlignHCenter);

  auto* title = new QLabel(QString::fromStdString(AuthScreenModel::title()), this);
  title->setObjectName("auth-title");
  title->setAccessibleName("auth-title");
  title->setFont(signInFont(SignInFontRole::title));
  title->setAlignment(Qt::AlignCenter);
  header->addWidget(title, 0, Qt::AlignHCenter);

  auto* subtitle = new QLabel(QString::fromStdString(AuthScreenModel::subtitle()), this);
  subtitle->setObjectName("auth-subtitle");
  subtitle->setAccessibleName("auth-subtitle");
  subtitle->setFont(signInFont(SignInFontRole::subheadline));
  subtitle->setForegroundRole(QPalette::PlaceholderText);
  subtitle->setAlignment(Qt::AlignCenter);
  header->addWidget(subtitle, 0, Qt::AlignHCenter);
  stack->addLayout(header);
  stack->addStretch(1);

  auto* buttonRow = new QHBoxLayout;
  buttonRow->setContentsMargins(40, 0, 40, 0);
  auto* signIn = new QPushButton(QString::fromStdString(AuthScreenModel::signInTitle()), this);
  signIn->setObjectName("auth-sign-in");
  signIn->setAccessibleName("auth-sign-in");
  signIn->setDefault(true);
  signIn->setFont(signInFont(SignInFontRole::headline));
  // The 28 pixels are the style sheet's 14 of padding above and below the text: a font 20 high
  // gives a minimum of 48. Change both together.
  signIn->setMinimumHeight(signIn->fontMetrics().height() + 28);
  signIn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The selectors name the button's object name; renaming the object would silently lose the
  // style.
  signIn->setStyleSheet(
      "QPushButton#auth-sign-in { background: palette(highlight); color: palette(highlighted-text);"
      " border: none; border-radius: 8px; padding: 14px 16px; }"
      "QPushButton#auth-sign-in:pressed { background: palette(dark); }");
  connect(signIn, &QPushButton::clicked, this, [this] { model_->signIn(); });
  buttonRow->addWidget(signIn);
  stack->addLayout(buttonRow);

  auto* links = new QHBoxLayout;
  links->setSpacing(16);
  links->addStretch(1);
  auto* privacy = linkLabel(QString::fromStdString(AuthScreenModel::privacyTitle()), "auth-privacy-link", this);
  // The activated target is ignored, since the model knows the address. With this as context, the
  // connection ends when the view is destroyed.
  connect(privacy, &QLabel::linkActivated, this, [this] { model_->openPrivacyPolicy(); });
  links->addWidget(privacy);
  auto* dot = new QLabel(QString::fromUtf8("\u00B7"), this);
  dot->setFont(signInFont(SignInFontRole::footnote));
  dot->setForegroundRole(QPalette::Mid);
  links->addWidget(dot);
  auto* terms = linkLabel(QString::fromStdString(AuthScreenModel::termsTitle()), "auth-terms-link", this);
  connect(terms, &QLabel::linkActivated, this, [this] { model_->openTerms(); });
  links->addWidget(terms);
  links->addStretch(1);
  stack->addLayout(links);
  stack->addSpacing(60);
}

}  // namespace orvek

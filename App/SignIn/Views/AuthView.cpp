/*
 * Builds the signed-out screen and paints its logo. The constructor stacks logo, texts, sign-in
 * button and links, and connects clicks to the shared model. Link texts and the separator's colour
 * are set only in restyle(), which runs once at the end of construction and again on each palette
 * change.
 */
#include "App/SignIn/Views/AuthView.h"

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"

namespace orvek {

// Drawing uses logical units: size 120 at ratio 2 makes a 240 by 240 pixel image, while the
// painter still works in 0 to 120.
QPixmap orvyLogo(int size, qreal devicePixelRatio) {
  QPixmap pixmap(QSize(size, size) * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  // A new pixmap's content is undefined, and the rounded corners leave parts of it unpainted.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, 0, size, size);
  QLinearGradient fill(box.topLeft(), box.bottomRight());
  fill.setColorAt(0, QColor(0x4F, 0x7C, 0xF7));
  fill.setColorAt(1, QColor(0x7B, 0x4F, 0xE0));
  QPainterPath rounded;
  // The inset is a fixed 2 units, the radius scales: at size 120 the square runs from 2 to 118
  // with corners of 26.4.
  rounded.addRoundedRect(box.adjusted(2, 2, -2, -2), size * 0.22, size * 0.22);
  p.fillPath(rounded, fill);
  // A ring with a small orbiting dot.
  QPen ring(Qt::white, size * 0.09);
  p.setPen(ring);
  p.setBrush(Qt::NoBrush);
  // At size 120 the radius is 28.8 and the pen 10.8 wide, half of it outside, so the ring reaches
  // out to 34.2 from its centre at (60, 62.4).
  const qreal r = size * 0.24;
  const QPointF c(size * 0.5, size * 0.52);
  p.drawEllipse(c, r, r);
  // The ring's pen would otherwise outline the dot too and widen its radius from 8.4 to 13.8 at
  // size 120.
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(c.x() + r * 0.95, c.y() - r * 0.95), size * 0.07, size * 0.07);
  return pixmap;
}

namespace {

// The label comes back without text: the title waits in the "linkTitle" property until styleLink()
// builds the markup from it.
QLabel* linkLabel(const QString& title, const char* identifier, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(identifier);
  label->setAccessibleName(identifier);
  label->setTextFormat(Qt::RichText);
  label->setProperty("linkTitle", title);
  label->setCursor(Qt::PointingHandCursor);
  setAppFont(label, AppFont::footnote());
  return label;
}

// The link text in the secondary text colour of the current palette.
void styleLink(QLabel* label) {
  const QString color = label->palette().color(QPalette::PlaceholderText).name();
  // Both values go into one arg() call, so a "%1" inside a title is not replaced. Escaping keeps
  // "<" or "&" in a title from being read as markup.
  label->setText(QString("<a href=\"#\" style=\"color: %1; text-decoration: none;\">%2</a>")
                     .arg(color, label->property("linkTitle").toString().toHtmlEscaped()));
}

}  // namespace

// The click handlers dereference the model, so it must not be null; the view shares its ownership
// and keeps it alive.
AuthView::AuthView(std::shared_ptr<AuthScreenModel> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
  setObjectName("auth-view");
  auto* stack = new QVBoxLayout(this);
  stack->setSpacing(Metrics::section);
  stack->setContentsMargins(Metrics::noMargins);
  stack->addStretch(1);

  auto* header = new QVBoxLayout;
  header->setSpacing(Metrics::large);
  auto* logo = new QLabel(this);
  logo->setObjectName("auth-logo");
  logo->setAccessibleName("auth-logo");
  logo->setPixmap(orvyLogo(120, devicePixelRatioF()));
  logo->setFixedSize(120, 120);
  header->addWidget(logo, 0, Qt::AlignHCenter);

  auto* title = new QLabel(QString::fromStdString(AuthScreenModel::title()), this);
  title->setObjectName("auth-title");
  title->setAccessibleName("auth-title");
  setAppFont(title, AppFont::points(36, AppFont::Weight::bold, AppFont::Design::monospaced));
  title->setAlignment(Qt::AlignCenter);
  header->addWidget(title, 0, Qt::AlignHCenter);

  auto* subtitle = new QLabel(QString::fromStdString(AuthScreenModel::subtitle()), this);
  subtitle->setObjectName("auth-subtitle");
  subtitle->setAccessibleName("auth-subtitle");
  setAppFont(subtitle, AppFont::subheadline());
  // A palette role follows palette changes by itself, so this label needs no part in restyle().
  subtitle->setForegroundRole(QPalette::PlaceholderText);
  subtitle->setAlignment(Qt::AlignCenter);
  header->addWidget(subtitle, 0, Qt::AlignHCenter);
  stack->addLayout(header);
  stack->addStretch(1);

  auto* buttonRow = new QHBoxLayout;
  buttonRow->setContentsMargins(Metrics::page, Metrics::none, Metrics::page, Metrics::none);
  auto* signIn = new QPushButton(QString::fromStdString(AuthScreenModel::signInTitle()), this);
  signIn->setObjectName("auth-sign-in");
  signIn->setAccessibleName("auth-sign-in");
  signIn->setDefault(true);
  setAppFont(signIn, AppFont::headline());
  // Must follow the font call, as it measures that font. The 28 equals the style sheet's 14px
  // padding above and below: a 20 pixel line gives 48.
  signIn->setMinimumHeight(signIn->fontMetrics().height() + 28);
  signIn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  signIn->setStyleSheet(
      "QPushButton#auth-sign-in { background: palette(highlight); color: palette(highlighted-text);"
      " border: none; border-radius: 8px; padding: 14px 16px; }"
      "QPushButton#auth-sign-in:pressed { background: palette(dark); }");
  connect(signIn, &QPushButton::clicked, this, [this] { model_->signIn(); });
  buttonRow->addWidget(signIn);
  stack->addLayout(buttonRow);

  auto* links = new QHBoxLayout;
  links->setSpacing(Metrics::large);
  links->addStretch(1);
  auto* privacy = linkLabel(QString::fromStdString(AuthScreenModel::privacyTitle()), "auth-privacy-link", this);
  // The link's "#" target is ignored; it is there so that a click emits linkActivated.
  connect(privacy, &QLabel::linkActivated, this, [this] { model_->openPrivacyPolicy(); });
  links->addWidget(privacy);
  auto* dot = new QLabel(QString::fromUtf8("\u00B7"), this);
  dot->setObjectName("auth-links-separator");
  setAppFont(dot, AppFont::footnote());
  links->addWidget(dot);
  auto* terms = linkLabel(QString::fromStdString(AuthScreenModel::termsTitle()), "auth-terms-link", this);
  connect(terms, &QLabel::linkActivated, this, [this] { model_->openTerms(); });
  links->addWidget(terms);
  links->addStretch(1);
  stack->addLayout(links);
  // Must be filled before restyle(), which goes through this list; a link left out of it would
  // stay blank.
  links_ = {privacy, terms};
  restyle();
  stack->addSpacing(60);
}

}  // namespace orvek

namespace orvek {

void AuthView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) restyle();
}

void AuthView::restyle() {
  for (auto* link : links_) styleLink(link);
  // Found by object name, so this string and the one in the constructor must stay the same.
  if (auto* dot = findChild<QLabel*>("auth-links-separator")) {
    dot->setStyleSheet(QString("color: %1;").arg(cssColor(color(ColorRole::tertiaryText, this))));
  }
}

}  // namespace orvek

#include "moc_AuthView.cpp"

/*
 * Runs a product load that ends with an empty list, and builds the window-modal sheet that reports
 * it. The sheet's status line is rendered from the store's observed loading flag and product list,
 * so loadProducts changes only the store and touches no widget. The sheet holds the store by
 * reference, so the store must outlive it.
 */
#include "App/Account/StoreKitManager.h"

#include "App/Account/AppFont.h"
#include "App/Account/Icons.h"
#include "Platform/Widgets/ObservationWidgets.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace orvek {

void StoreKitManager::loadProducts() {
  isLoading.set(true);
  products.set({});
  isLoading.set(false);
  // Set last, so that whoever sees loaded turn true finds the list settled and isLoading already
  // false.
  loaded.set(true);
}

SubscribeView::SubscribeView(StoreKitManager& store, QWidget* parent) : QDialog(parent), store_(store) {
  setObjectName(QStringLiteral("subscribe-view"));
  setWindowTitle(QStringLiteral("Subscription"));
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 20);
  layout->setSpacing(12);

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("subscribe-icon"));
  icon->setAlignment(Qt::AlignHCenter);
  icon->setPixmap(Icons::pixmap("creditcard", 36, palette().color(QPalette::WindowText)));
  layout->addWidget(icon);

  auto* title = new QLabel(QStringLiteral("Subscription"), this);
  title->setObjectName(QStringLiteral("subscribe-title"));
  title->setAlignment(Qt::AlignHCenter);
  setAppFont(title, AppFont::title2().withWeight(AppFont::Weight::semibold));
  layout->addWidget(title);

  auto* status = new QLabel(this);
  status->setObjectName(QStringLiteral("subscribe-unavailable"));
  status->setWordWrap(true);
  status->setAlignment(Qt::AlignHCenter);
  setAppFont(status, AppFont::body());
  layout->addWidget(status);

  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setObjectName(QStringLiteral("subscribe-close"));
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(close, 0, Qt::AlignRight);

  // Loading is tested before the list, which is also empty during a load; the other way round, the
  // unavailable text would hide the loading one.
  platform::observeRendering(status, [this, status] {
    if (store_.isLoading.get()) {
      status->setText(QStringLiteral("Loading\u2026"));
    } else if (store_.products.get().empty()) {
      status->setText(QString::fromUtf8(StoreKitManager::kUnavailableText));
    } else {
      status->setText(QString());
    }
  });
  store_.loadProducts();
  resize(400, 240);
}

}  // namespace orvek

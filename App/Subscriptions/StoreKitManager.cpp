/*
 * Feeds the subscription sheet from two sources: a product list that ends up empty, and the
 * account's plan, fetched through the API client. The manager publishes both as observed values,
 * and the sheet's two labels read them inside rendering observers, so results reach the screen
 * without direct calls between the two. Opening the sheet loads the products but does not request
 * the plan; that label shows whatever refreshBillingPlan last published.
 */
#include "App/Subscriptions/StoreKitManager.h"

#include "App/Account/AccountLog.h"
#include "App/Look/AppFont.h"
#include "App/Look/Sheet.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Networking/API/APIDecoding.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/ErrorText.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace orvek {

// Runs to its end within the call, so a repeated call gives the same result: an empty list, not
// loading, loaded.
void StoreKitManager::loadProducts() {
  isLoading.set(true);
  products.set({});
  isLoading.set(false);
  loaded.set(true);
}

// Without a client it returns before touching either field, so both keep their values.
QCoro::Task<void> StoreKitManager::refreshBillingPlan() {
  if (!api_) co_return;
  // The client lives as long as this call needs it, whoever else lets go of it meanwhile.
  const auto api = api_;
  // Just one of these two gets filled. Publishing both then clears the other's old value: a
  // failure after a success leaves no plan and one error text.
  std::optional<BillingPlan> plan;
  std::optional<std::string> failure;
  try {
    plan = co_await tasks_.guard(api->execJSON<BillingPlan>("billing plan --json"));
  } catch (const std::exception& e) {
    // Comes before the logging and the error text, so that a cancelled refresh is not reported as
    // a failure and leaves both published fields as they were.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(accountLog(), "Loading the billing plan");
    failure = std::string("Couldn\u2019t load your plan: ") + platform::errorText(e);
  }
  billingPlan.set(std::move(plan));
  billingPlanError.set(std::move(failure));
}

QCoro::Task<void> StoreKitManager::refreshEntitlements() {
  // No app store answers on this system: nothing is owned through it, and that is not an error.
  purchasedProductIDs.set({});
  // Makes this function a coroutine, as nothing in it is awaited.
  co_return;
}

// Keeps a reference to the store, which must therefore outlive the dialog.
SubscribeView::SubscribeView(StoreKitManager& store, QWidget* parent) : QDialog(parent), store_(store) {
  SheetScaffold sheet(this, {.objectName = QStringLiteral("subscribe-view"),
                             .title = QStringLiteral("Subscription"),
                             .header = SheetHeader::none,
                             .bodyMargins = QMargins(24, 24, 24, 20),
                             .bodySpacing = 12,
                             .width = 400,
                             .height = 240,
                             .returnPressesPrimary = true});
  QVBoxLayout* layout = sheet.body();

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("subscribe-icon"));
  icon->setAlignment(Qt::AlignHCenter);
  icon->setPixmap(Icons::pixmap("creditcard", 36, color(ColorRole::primaryText, this)));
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

  auto* plan = new QLabel(this);
  plan->setObjectName(QStringLiteral("subscribe-plan"));
  plan->setWordWrap(true);
  plan->setAlignment(Qt::AlignHCenter);
  setAppFont(plan, AppFont::callout());
  layout->addWidget(plan);

  auto* close = sheet.addPrimaryButton(QStringLiteral("Close"), QStringLiteral("subscribe-close"));
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  sheet.finish();

  platform::observeRendering(status, [this, status] {
    if (store_.isLoading.get()) {
      status->setText(QStringLiteral("Loading\u2026"));
    } else if (store_.products.get().empty()) {
      // Also holds before the first load, since the list starts out empty.
      status->setText(QString::fromUtf8(StoreKitManager::kUnavailableText));
    } else {
      status->setText(QString());
    }
  });
  platform::observeRendering(plan, [this, plan] {
    const auto& current = store_.billingPlan.get();
    const auto& error = store_.billingPlanError.get();
    if (current) {
      plan->setText(QStringLiteral("Current plan: ") + QString::fromStdString(current->displayName()));
    } else if (error) {
      plan->setText(QString::fromStdString(*error));
    } else {
      plan->setText(QString());
    }
    // A plan wins over an error here as in the text above, so the error colour appears only with
    // an error's text. With neither, the label is hidden.
    setTextRole(plan, !current && error ? ColorRole::error : ColorRole::primaryText);
    plan->setVisible(current || error);
  });
  store_.loadProducts();
}

}  // namespace orvek

#include "moc_StoreKitManager.cpp"

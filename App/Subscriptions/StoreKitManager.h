#pragma once

// Subscriptions. There is no app store on this desktop, so the purchase store offers no products: loading ends
// with none available, and the subscription sheet says so. Nothing is bought or verified here. The account's
// current plan comes from the service ("billing plan --json") and is shown on the sheet.

#include <QtWidgets/QDialog>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoroTask>

#include "App/Networking/API/AgentValues.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace orvek {

class APIClient;

struct StoreProduct {
  std::string id;
  std::string displayName;
  std::string displayPrice;

  friend bool operator==(const StoreProduct&, const StoreProduct&) = default;
};

class StoreKitManager {
 public:
  // Made over the window's client, which the plan refresh asks (none: the plan is never refreshed).
  explicit StoreKitManager(std::shared_ptr<const APIClient> api = nullptr) : api_(std::move(api)) {}

  platform::Observed<std::vector<StoreProduct>> products;
  platform::Observed<bool> isLoading{false};
  platform::Observed<bool> loaded{false};
  // The account's plan as the service last answered it, or the text of the last refresh that failed (never both).
  platform::Observed<std::optional<BillingPlan>> billingPlan;
  platform::Observed<std::optional<std::string>> billingPlanError;
  // Product identifiers the app store says this user owns: always empty here.
  platform::Observed<std::set<std::string>> purchasedProductIDs;
  // Whether purchases can be made at all: never here.
  bool purchasesAvailable() const { return false; }

  static constexpr const char* kUnavailableText =
      "Subscriptions can\u2019t be bought in the app on this system. Your plan stays as it is.";

  // Loads the store's products: none are available.
  void loadProducts();
  // Asks the service for "billing plan --json" and keeps the plan, or the error's text. Never throws.
  QCoro::Task<void> refreshBillingPlan();
  // Reads what the app store says the user owns. There is no app store on this system: the refresh ends with no
  // entitlements and no error.
  QCoro::Task<void> refreshEntitlements();

 private:
  std::shared_ptr<const APIClient> api_;
  platform::TaskScope tasks_;  // last: ends first
};

// The subscription sheet over a StoreKitManager: lists the products (none here), says why none can be bought, and
// shows the account's current plan, or why it could not be read.
class SubscribeView : public QDialog {
  Q_OBJECT

 public:
  explicit SubscribeView(StoreKitManager& store, QWidget* parent = nullptr);

 private:
  StoreKitManager& store_;
};

}  // namespace orvek

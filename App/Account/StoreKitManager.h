#pragma once

// Subscriptions. There is no app store on this desktop, so the purchase store offers no products: loading ends
// with none available, and the subscription sheet says so. Nothing is bought or verified here.

#include <QtWidgets/QDialog>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Observation.h"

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
  // Made over the window's client (kept for the account it belongs to; no store call uses it here).
  explicit StoreKitManager(const APIClient* api = nullptr) : api_(api) {}

  platform::Observed<std::vector<StoreProduct>> products;
  platform::Observed<bool> isLoading{false};
  platform::Observed<bool> loaded{false};
  // Whether purchases can be made at all: never here.
  bool purchasesAvailable() const { return false; }

  static constexpr const char* kUnavailableText =
      "Subscriptions can\u2019t be bought in the app on this system. Your plan stays as it is.";

  // Loads the store's products: none are available.
  void loadProducts();

 private:
  const APIClient* api_;
};

// The subscription sheet over a StoreKitManager: lists the products (none here) and says why none can be bought.
class SubscribeView : public QDialog {
  Q_OBJECT

 public:
  explicit SubscribeView(StoreKitManager& store, QWidget* parent = nullptr);

 private:
  StoreKitManager& store_;
};

}  // namespace orvek

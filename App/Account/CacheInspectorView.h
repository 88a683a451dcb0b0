#pragma once

// The cache inspector: what the account's conversation cache holds (VMs, conversations, messages and pending
// change-journal rows, and the database file's size), read off the main thread, with Refresh.

#include <QtWidgets/QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QCoroTask>

#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace DrevanKit {
class Store;
}

namespace orvek {

struct CacheStats {
  std::int64_t vms = 0;
  std::int64_t conversations = 0;
  std::int64_t archivedConversations = 0;
  std::int64_t messages = 0;
  std::int64_t journalRows = 0;
  std::optional<std::int64_t> databaseBytes;  // absent for an in-memory cache

  friend bool operator==(const CacheStats&, const CacheStats&) = default;
};

// "0 bytes", "512 bytes", "1.5 KB", "20.0 MB", "1.2 GB" (1000-based, one decimal from KB on).
std::string formatByteCount(std::int64_t bytes);

class CacheInspectorModel {
 public:
  // Reads the figures; absent when they could not be read.
  using Loader = std::function<QCoro::Task<std::optional<CacheStats>>()>;

  explicit CacheInspectorModel(Loader loader) : loader_(std::move(loader)) {}
  CacheInspectorModel(const CacheInspectorModel&) = delete;
  CacheInspectorModel& operator=(const CacheInspectorModel&) = delete;

  // The loader over a store (which must outlive the model): counts of its tables and its file's size.
  static Loader storeLoader(DrevanKit::Store& store, std::optional<std::string> databasePath = std::nullopt);

  platform::Observed<std::optional<CacheStats>> stats;
  platform::Observed<bool> loading{false};
  platform::Observed<std::optional<std::string>> error;

  // The rows the inspector shows: label and value.
  std::vector<std::pair<std::string, std::string>> rows() const;

  // Reads the figures again; a later refresh supersedes an earlier one. Never throws (a
  // refresh still running when the model goes ends with CancellationError).
  QCoro::Task<void> refresh();

 private:
  Loader loader_;
  std::uint64_t generation_ = 0;
  platform::TaskScope tasks_;  // last: ends first
};

class CacheInspectorView : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kCountsNote =
      "These count everything the cache holds for this account, VMs and conversations that the sidebar's filters "
      "leave out included, so the sidebar may show fewer.";
  // Over the window's conversation cache.
  CacheInspectorView(DrevanKit::Store& store, std::optional<std::string> databasePath, QWidget* parent = nullptr);
  CacheInspectorView(std::unique_ptr<CacheInspectorModel> model, QWidget* parent = nullptr);
  CacheInspectorModel& model() { return *model_; }

 private:
  std::unique_ptr<CacheInspectorModel> model_;
};

}  // namespace orvek

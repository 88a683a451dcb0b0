/*
 * Shows how much the conversation cache holds, in a small dialog with a Refresh button. A loader
 * coroutine reads the counts through the store and adds up the database's file sizes; the model's
 * refresh() awaits it and publishes figures, loading state and error as observed values. The
 * dialog's rendering callback rebuilds its table and status line from those values. A generation
 * counter in the model decides which of several overlapping refreshes may publish.
 */
#include "App/Account/CacheInspectorView.h"

#include "App/Account/AccountLog.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "DrevanKit/Store.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/ErrorText.h"

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <cstdio>
#include <filesystem>

namespace orvek {

std::string formatByteCount(std::int64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  // Starts at -1 because the first division already means KB: 1,500,000 becomes 1500 (unit 0),
  // then 1.5 (unit 1), printed as "1.5 MB". Smaller values returned above, so the loop runs at
  // least once and the index is valid; the limit of 3 leaves anything larger in TB.
  int unit = -1;
  while (value >= 1000 && unit < 3) {
    value /= 1000;
    ++unit;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f %s", value, units[unit]);
  return buffer;
}

namespace {

QCoro::Task<std::optional<CacheStats>> readStoreStats(DrevanKit::Store* store, std::optional<std::string> path) {
  const std::optional<DrevanKit::Store::Contents> contents =
      co_await store->readAsync([](DrevanKit::SqliteConnection& db) { return DrevanKit::Store::fetchContents(db); });
  if (!contents) co_return std::nullopt;
  std::optional<CacheStats> stats = CacheStats{.vms = contents->vms,
                                               .conversations = contents->conversations,
                                               .archivedConversations = contents->archivedConversations,
                                               .messages = contents->messages,
                                               .journalRows = contents->journalRows};
  if (path) {
    std::error_code ec;
    std::int64_t total = 0;
    bool any = false;
    // SQLite in WAL mode keeps recent writes and their index in -wal and -shm files beside the
    // database, so their sizes belong to the total. Either may be missing: file_size() then sets
    // ec and its return value must not be added. Sizes of 20,000,000 and 4,000,000 with the third
    // missing give 24,000,000, shown as "24.0 MB".
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const auto size = std::filesystem::file_size(*path + suffix, ec);
      if (!ec) {
        total += static_cast<std::int64_t>(size);
        any = true;
      }
    }
    if (any) stats->databaseBytes = total;
  }
  co_return stats;
}

}  // namespace

CacheInspectorModel::Loader CacheInspectorModel::storeLoader(DrevanKit::Store& store,
                                                             std::optional<std::string> databasePath) {
  DrevanKit::Store* s = &store;
  // The lambda is not a coroutine itself; it passes its captures as by-value parameters, which are
  // copied into the coroutine's frame. The running task therefore keeps its own path and does not
  // need the Loader object to stay alive.
  return [s, databasePath] { return readStoreStats(s, databasePath); };
}

std::vector<std::pair<std::string, std::string>> CacheInspectorModel::rows() const {
  const auto& s = stats.get();
  if (!s) return {};
  std::vector<std::pair<std::string, std::string>> out = {
      {"VMs", std::to_string(s->vms)},
      {"Conversations", std::to_string(s->conversations)},
      {"Archived conversations", std::to_string(s->archivedConversations)},
      {"Messages", std::to_string(s->messages)},
      {"Pending changes", std::to_string(s->journalRows)},
  };
  out.emplace_back("Database size", s->databaseBytes ? formatByteCount(*s->databaseBytes) : "in memory");
  return out;
}

QCoro::Task<void> CacheInspectorModel::refresh() {
  // Marks this call as the newest. If a second refresh starts while the first waits, the first
  // holds 1 and the counter says 2, so the first returns at the check below without touching
  // loading, error or stats, and loading stays true until the second finishes.
  const std::uint64_t generation = ++generation_;
  loading.set(true);
  error.set(std::nullopt);
  Loader loader = loader_;
  std::optional<CacheStats> result;
  std::optional<std::string> failure;
  try {
    result = co_await tasks_.guard(loader());
    if (!result) failure = "The cache could not be read.";
  } catch (const std::exception& e) {
    // Must come before the logging: a refresh cancelled because the model is going away is not a
    // read failure, and leaving here also keeps the code below from writing to the model's
    // members.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(accountLog(), "Reading the cache figures");
    failure = std::string("The cache could not be read: ") + platform::errorText(e);
  }
  if (generation != generation_) co_return;
  loading.set(false);
  // A failure leaves the last good figures in stats, so the table keeps its rows while the error
  // shows under it.
  if (failure) {
    error.set(std::move(failure));
  } else {
    stats.set(std::move(result));
  }
}

CacheInspectorView::CacheInspectorView(DrevanKit::Store& store, std::optional<std::string> databasePath,
                                       QWidget* parent)
    : CacheInspectorView(std::make_unique<CacheInspectorModel>(
                             CacheInspectorModel::storeLoader(store, std::move(databasePath))),
                         parent) {}

CacheInspectorView::CacheInspectorView(std::unique_ptr<CacheInspectorModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  SheetScaffold sheet(this, {.objectName = QStringLiteral("cache-inspector"),
                             .title = QStringLiteral("Cache Inspector"),
                             .titleFont = AppFont::title3().withWeight(AppFont::Weight::semibold),
                             .bodyMargins = QMargins(20, 20, 20, 16),
                             .bodySpacing = 10,
                             .width = 380,
                             .height = 380,
                             .returnPressesPrimary = true});
  QVBoxLayout* layout = sheet.body();

  auto* grid = new QWidget(this);
  grid->setObjectName(QStringLiteral("cache-inspector-rows"));
  auto* gridLayout = new QGridLayout(grid);
  gridLayout->setContentsMargins(Metrics::noMargins);
  gridLayout->setHorizontalSpacing(Metrics::large);
  layout->addWidget(grid);

  // The counts are the cache's rows, which the sidebar filters: without a word the two seem to disagree.
  auto* note = new QLabel(QString::fromUtf8(kCountsNote), this);
  note->setObjectName(QStringLiteral("cache-inspector-note"));
  note->setWordWrap(true);
  setAppFont(note, AppFont::footnote());
  setTextRole(note, ColorRole::secondaryText);
  layout->addWidget(note);

  auto* status = new QLabel(this);
  status->setObjectName(QStringLiteral("cache-inspector-status"));
  status->setWordWrap(true);
  setAppFont(status, AppFont::footnote());
  layout->addWidget(status);

  auto* refresh = new QPushButton(QStringLiteral("Refresh"), this);
  refresh->setObjectName(QStringLiteral("cache-inspector-refresh"));
  // In a QDialog a focused auto-default button takes the Return key; switching that off leaves
  // Return to Done.
  refresh->setAutoDefault(false);
  sheet.addToButtonRow(refresh);
  auto* done = sheet.addPrimaryButton(QStringLiteral("Done"), QStringLiteral("cache-inspector-done"));
  sheet.finish();
  connect(refresh, &QPushButton::clicked, this, [this] { model_->refresh(); });
  connect(done, &QPushButton::clicked, this, &QDialog::accept);

  platform::observeRendering(static_cast<QWidget*>(this), [this, grid, gridLayout, status, refresh] {
    auto& m = *model_;
    // takeAt() hands the item over to the caller, and a layout item does not own its widget, so
    // both are deleted here. Without this, old labels would stay under the new ones after a
    // refresh.
    while (auto* item = gridLayout->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    int row = 0;
    for (const auto& [label, value] : m.rows()) {
      auto* l = new QLabel(QString::fromStdString(label), grid);
      setAppFont(l, AppFont::body());
      auto* v = new QLabel(QString::fromStdString(value), grid);
      // Named by position rather than by label, so the order in rows() matters: VMs is 0 and the
      // database size is 5.
      v->setObjectName(QStringLiteral("cache-inspector-value-%1").arg(row));
      v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      setAppFont(v, AppFont::body().monospacedDigits());
      gridLayout->addWidget(l, row, 0);
      gridLayout->addWidget(v, row, 1);
      ++row;
    }
    const bool loading = m.loading.get();
    const auto& error = m.error.get();
    // An error wins over the loading text; refresh() clears the old error at its start, so a retry
    // shows the reading text. With neither, the label is empty and hidden.
    status->setText(error ? QString::fromStdString(*error) : loading ? QStringLiteral("Reading\u2026") : QString());
    status->setVisible(!status->text().isEmpty());
    setTextRole(status, error ? ColorRole::error : ColorRole::secondaryText);
    refresh->setEnabled(!loading);
  });
  // Started last, when the rendering callback is already in place to show its progress. A QCoro
  // task begins running at the call, so the returned task can be dropped.
  model_->refresh();
}

}  // namespace orvek

#include "moc_CacheInspectorView.cpp"

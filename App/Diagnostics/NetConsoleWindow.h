#pragma once

// The network console window's content: counters, the filter, "Hide 2xx" and "Clear" over a table of the log's
// requests (in flight first), and the selected request's details beside it. A QTableView over the whole log with a
// filter proxy that applies the console's row rule.

#include <QtCore/QAbstractTableModel>
#include <QtCore/QSortFilterProxyModel>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "App/Diagnostics/NetConsoleModel.h"
#include "Platform/Instant.h"

class QCheckBox;
class QLabel;
namespace orvek {
class LineField;
}  // namespace orvek
class QPushButton;
class QScrollArea;
class QTableView;
class QVBoxLayout;

namespace orvek {

using WallNow = std::function<platform::Instant()>;

// The log's entries as table rows: badge, method, path, host, kind, bytes and time.
class NetEntriesTableModel : public QAbstractTableModel {
 public:
  NetEntriesTableModel(WallNow now, QObject* parent = nullptr);
  void setEntries(std::vector<NetInspector::Entry> entries);
  const std::vector<NetInspector::Entry>& entries() const { return entries_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  WallNow now_;
  std::vector<NetInspector::Entry> entries_;
};

// Keeps the rows the console's filter and "Hide 2xx" let through; no sorting.
class NetConsoleFilterProxy : public QSortFilterProxyModel {
 public:
  explicit NetConsoleFilterProxy(QObject* parent = nullptr) : QSortFilterProxyModel(parent) {}
  void setRule(std::string filter, bool hideOK);

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

 private:
  std::string filter_;
  bool hideOK_ = false;
};

class NetConsoleWindow : public QWidget {
 public:
  // `now` (the app's wall clock, for the entries' ages) is required.
  NetConsoleWindow(NetInspector& inspector, WallNow now, QWidget* parent = nullptr);
  ~NetConsoleWindow() override;

  NetConsoleModel& model() { return model_; }
  QTableView* table() const { return table_; }
  NetConsoleFilterProxy* proxy() const { return proxy_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Sizes every column but the path (which stretches) to its texts; the host gives way to the path when both do
  // not fit.
  void fitColumns();
  // What the widest of the column's texts and its title need.
  int columnWidth(int column) const;
  void renderLog();
  void renderDetail();
  // Selects the chosen request's row when the table shows it, and no row when it does not.
  void showSelection();

  NetConsoleModel model_;
  WallNow now_;
  NetEntriesTableModel* source_;
  NetConsoleFilterProxy* proxy_;
  QTableView* table_;
  LineField* filter_;
  QCheckBox* hideOK_;
  QLabel* active_ = nullptr;
  QLabel* completed_ = nullptr;
  QLabel* errors_ = nullptr;
  QVBoxLayout* detail_ = nullptr;
  QWidget* detailHost_ = nullptr;
  bool applyingRows_ = false;  // the rows change under the table: its current row is not the user's choice
};

}  // namespace orvek

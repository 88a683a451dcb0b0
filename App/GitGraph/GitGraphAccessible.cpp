// What assistive technology sees of the painted commit list: the list, and one list item per row in view, named by
// its label ("Commit 1a2b3c4. Fix parser. by Ada.") and identified by "git-graph-row-" + the full hash.

#include <QtGui/QAccessible>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QScrollBar>

#include <map>
#include <optional>

#include "App/GitGraph/GitGraphView.h"

namespace orvek {

namespace {

// A painted part of the list: no object or children of its own, its parent the list.
class GitGraphPartAccessible : public QAccessibleInterface {
 public:
  // Stored in a QPointer, which turns null when the list is destroyed; assistive technology may
  // still hold this object then, so methods test it before use.
  explicit GitGraphPartAccessible(GitGraphList* list) : list_(list) {}

  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
  // Qt keeps one interface per widget, so this yields the list's existing interface, or has the
  // factory make it.
  QAccessibleInterface* parent() const override { return list_ ? QAccessible::queryAccessibleInterface(list_) : nullptr; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  void setText(QAccessible::Text, const QString&) override {}

 protected:
  // A viewport rectangle in screen coordinates.
  QRect onScreen(const QRect& r) const { return QRect(list_->viewport()->mapToGlobal(r.topLeft()), r.size()); }

  // onScreen() dereferences this without a test, so a caller must rule out null first, as both
  // rect() methods do.
  QPointer<GitGraphList> list_;
};

// A row remembers its commit's hash rather than its position. When a reload moves the commit from
// row 3 to row 8, the same object goes on describing the same commit.
class GitGraphRowAccessible : public GitGraphPartAccessible {
 public:
  GitGraphRowAccessible(GitGraphList* list, std::string hash) : GitGraphPartAccessible(list), hash_(std::move(hash)) {}

  // Looks through the whole commit list, so a row scrolled out of view stays valid; it turns
  // invalid once its commit is gone.
  bool isValid() const override { return list_ && index() >= 0; }
  QAccessible::Role role() const override { return QAccessible::ListItem; }

  QString text(QAccessible::Text t) const override {
    const int i = index();
    // A negative index covers both a destroyed list and a missing commit, so the lines below may
    // dereference list_.
    if (i < 0) return {};
    if (t == QAccessible::Name) return gitGraphRowAccessibleLabel(list_->commits()[static_cast<std::size_t>(i)]);
    if (t == QAccessible::UserText) return list_->rowIdentifier(static_cast<std::size_t>(i));
    return {};
  }

  QRect rect() const override {
    const int i = index();
    if (i < 0) return {};
    return onScreen(list_->rowRect(static_cast<std::size_t>(i)));
  }

  QAccessible::State state() const override {
    QAccessible::State s;
    s.selectable = true;
    s.focusable = true;
    const auto& selected = list_ ? list_->model().selected() : std::nullopt;
    // With an inline file selected, the selection is hash, '\x01' and path, which equals no bare
    // hash, so no row reports itself selected.
    s.selected = selected && *selected == hash_;
    // Keyboard focus belongs to the list widget; the selected row stands in for it.
    s.focused = s.selected && list_->hasFocus();
    // Marks a commit that left the list, not one that is scrolled away.
    s.invisible = index() < 0;
    return s;
  }

 private:
  // Linear search on each call. If a hash is repeated, the first commit wins.
  int index() const {
    if (!list_) return -1;
    const auto& commits = list_->commits();
    for (std::size_t i = 0; i < commits.size(); ++i) {
      if (commits[i].hash == hash_) return static_cast<int>(i);
    }
    return -1;
  }

  std::string hash_;
};

// "Load 500 more…" after the last row.
class GitGraphLoadMoreAccessible : public GitGraphPartAccessible {
 public:
  using GitGraphPartAccessible::GitGraphPartAccessible;

  // Unlike a row, the button is valid only while it is in view.
  bool isValid() const override { return list_ && list_->loadMoreInView(); }
  QAccessible::Role role() const override { return QAccessible::Button; }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return QObject::tr("Load 500 more\u2026");
    if (t == QAccessible::UserText) return QStringLiteral("git-graph-load-more");
    return {};
  }
  QRect rect() const override {
    return list_ ? onScreen(list_->loadMoreRect()) : QRect();
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.disabled = list_ && list_->model().loading();
    return s;
  }
};

}  // namespace

// The children are the rows in view, then the load-more button if it shows. Child indexes shift
// with scrolling, while the child objects are made on first request and reused by hash.
class GitGraphListAccessible : public QAccessibleWidget {
 public:
  explicit GitGraphListAccessible(GitGraphList* list) : QAccessibleWidget(list, QAccessible::List) {}
  // The children have no QObject whose destruction would release them, so they are deleted here
  // through their ids.
  ~GitGraphListAccessible() override {
    for (const auto& [hash, id] : rows_) QAccessible::deleteAccessibleInterface(id);
    if (loadMore_) QAccessible::deleteAccessibleInterface(*loadMore_);
  }

  int childCount() const override {
    return static_cast<int>(list()->visibleRows().size()) + (list()->loadMoreInView() ? 1 : 0);
  }

  QAccessibleInterface* child(int index) const override {
    const auto rows = list()->visibleRows();
    // Tested before the range check, which would reject this index: with 12 rows in view, the
    // button is child 12.
    if (index == static_cast<int>(rows.size()) && list()->loadMoreInView()) {
      if (!loadMore_) loadMore_ = QAccessible::registerAccessibleInterface(new GitGraphLoadMoreAccessible(list()));
      return QAccessible::accessibleInterface(*loadMore_);
    }
    if (index < 0 || index >= static_cast<int>(rows.size())) return nullptr;
    // `rows` holds positions in commits(): for rows {40, 41, 42}, child 1 is commits()[41].
    const std::string& hash = list()->commits()[rows[static_cast<std::size_t>(index)]].hash;
    auto found = rows_.find(hash);
    if (found != rows_.end()) return QAccessible::accessibleInterface(found->second);
    auto* row = new GitGraphRowAccessible(list(), hash);
    // Registration hands the object to QAccessible; the id kept here finds it again and deletes it
    // in the destructor.
    rows_[hash] = QAccessible::registerAccessibleInterface(row);
    return row;
  }

  // Comparing pointers works because child() returns the same object for the same hash.
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (int i = 0; i < childCount(); ++i) {
      if (this->child(i) == child) return i;
    }
    return -1;
  }

  // Takes screen coordinates, which is also what rect() returns.
  QAccessibleInterface* childAt(int x, int y) const override {
    for (int i = 0; i < childCount(); ++i) {
      if (QAccessibleInterface* row = child(i); row && row->rect().contains(x, y)) return row;
    }
    return nullptr;
  }

  // Null when the selected commit is out of view, even though it is still selected.
  QAccessibleInterface* focusChild() const override {
    const auto& selected = list()->model().selected();
    if (!selected) return nullptr;
    const auto rows = list()->visibleRows();
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
      if (list()->commits()[rows[static_cast<std::size_t>(i)]].hash == *selected) return child(i);
    }
    return nullptr;
  }

 private:
  GitGraphList* list() const { return static_cast<GitGraphList*>(widget()); }
  // Mutable because Qt asks for children through const methods. Entries stay until the destructor
  // runs.
  mutable std::map<std::string, QAccessible::Id> rows_;
  mutable std::optional<QAccessible::Id> loadMore_;
};

namespace {

// Returning null for other classes leaves them to Qt's remaining factories.
QAccessibleInterface* gitGraphListFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("orvek::GitGraphList") && object && object->isWidgetType()) {
    if (auto* list = qobject_cast<GitGraphList*>(object)) return new GitGraphListAccessible(list);
  }
  return nullptr;
}

}  // namespace

// Call this before the list's interface is first queried, since Qt keeps the interface it made for
// a widget. Repeated calls install nothing further.
void installGitGraphListAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(gitGraphListFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace orvek

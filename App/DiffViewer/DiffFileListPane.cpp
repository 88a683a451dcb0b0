#include "App/DiffViewer/DiffFileListPane.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "AppCore/Git/DiffViewerPreferences.h"

namespace orvek {

namespace {

QColor statusColor(const std::string& letter) {
  if (letter == "A") return QColor(52, 199, 89);
  if (letter == "D") return QColor(255, 59, 48);
  if (letter == "R" || letter == "C") return QColor(255, 149, 0);
  return QColor(0, 122, 255);
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

QString fileCountText(std::int64_t count, bool byImportance) {
  QString text = QString::number(count) + (count == 1 ? QObject::tr(" file") : QObject::tr(" files"));
  if (byImportance) text += QObject::tr(" by importance");
  return text;
}

std::pair<std::int64_t, std::int64_t> changeTotals(const std::vector<DiffFileTree::Row>& rows) {
  std::int64_t added = 0;
  std::int64_t removed = 0;
  for (const auto& row : rows) {
    if (const auto* item = std::get_if<DiffFileListItem>(&row.kind)) {
      added += item->additions;
      removed += item->deletions;
    }
  }
  return {added, removed};
}

std::string fileNameOf(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return path;
  const std::size_t slash = path.rfind('/', end - 1);
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1));
  return name.empty() ? path : name;
}

std::vector<FileMenuEntry> fileMenuEntries(const DiffFileListItem& item, const std::optional<std::string>& gitRoot) {
  std::vector<FileMenuEntry> out;
  if (!item.status) return out;  // commit messages have no menu
  const bool rooted = gitRoot && !gitRoot->empty();
  out.push_back({FileMenuEntry::Kind::copy, QObject::tr("Copy Relative Path"), item.path});
  if (rooted) out.push_back({FileMenuEntry::Kind::copy, QObject::tr("Copy Absolute Path"), *gitRoot + "/" + item.path});
  out.push_back({FileMenuEntry::Kind::copy, QObject::tr("Copy File Name"), fileNameOf(item.path)});
  if (item.ignorable && rooted) {
    for (const auto& option : GitIgnoreOptions::options(item.path)) {
      out.push_back({FileMenuEntry::Kind::ignore, QString::fromStdString(option.label), option.pattern});
    }
  }
  return out;
}

DiffFileListPane::DiffFileListPane(QWidget* parent) : QWidget(parent) {
  setObjectName("tolver-diff-file-list");
  setAutoFillBackground(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(10, 6, 10, 6);
  row->setSpacing(6);
  count_ = plainLabel({}, header);
  count_->setObjectName("tolver-diff-file-count");
  setAppFont(count_, AppFont::caption().withWeight(AppFont::Weight::semibold));
  setTextRole(count_, ColorRole::secondaryText);
  viewed_ = plainLabel({}, header);
  viewed_->setObjectName("tolver-diff-viewed-count");
  setAppFont(viewed_, AppFont::caption().monospacedDigits());
  additions_ = plainLabel({}, header);
  additions_->setObjectName("tolver-diff-file-list-additions");
  setAppFont(additions_, AppFont::caption().monospacedDigits());
  additions_->setStyleSheet(QStringLiteral("color: #34c759;"));
  deletions_ = plainLabel({}, header);
  deletions_->setObjectName("tolver-diff-file-list-deletions");
  setAppFont(deletions_, AppFont::caption().monospacedDigits());
  deletions_->setStyleSheet(QStringLiteral("color: #ff3b30;"));
  row->addWidget(count_);
  row->addWidget(viewed_);
  row->addStretch(1);
  row->addWidget(additions_);
  row->addWidget(deletions_);
  column->addWidget(header);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  column->addWidget(divider);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  list_ = new QWidget(scroll_);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(4, 4, 4, 4);
  listLayout_->setSpacing(1);
  scroll_->setWidget(list_);
  column->addWidget(scroll_, 1);
  rebuild();
}

void DiffFileListPane::setState(DiffFileListState state) {
  const auto previousCurrent = state_.currentID;
  state_ = std::move(state);
  rebuild();
  if (state_.currentID && state_.currentID != previousCurrent) {
    for (auto* child : list_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (child->property("rowID").toString().toStdString() == *state_.currentID) {
        scroll_->ensureWidgetVisible(child, 0, 0);
        break;
      }
    }
  }
}

void DiffFileListPane::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && !rebuilding_) {
    rebuilding_ = true;
    rebuild();
    rebuilding_ = false;
  }
}

void DiffFileListPane::rebuild() {
  count_->setText(fileCountText(state_.fileCount, state_.byImportance));
  count_->setToolTip(state_.byImportance ? tr("Ordered by the commit's highlights, most important first") : QString());
  viewed_->setVisible(state_.showsViewed);
  const auto viewedCount = static_cast<std::int64_t>(state_.viewedIDs.size());
  viewed_->setText(QStringLiteral("%1/%2 viewed").arg(viewedCount).arg(state_.fileCount));
  const bool allViewed = state_.fileCount > 0 && viewedCount == state_.fileCount;
  setTextRole(viewed_, allViewed ? ColorRole::success : ColorRole::secondaryText);
  viewed_->setProperty("allViewed", allViewed);
  const auto [added, removed] = changeTotals(state_.rows);
  additions_->setVisible(added >= 1);
  additions_->setText(QStringLiteral("+%1").arg(added));
  deletions_->setVisible(removed >= 1);
  deletions_->setText(QStringLiteral("\u2212%1").arg(removed));

  while (auto* item = listLayout_->takeAt(0)) {
    if (auto* w = item->widget()) w->deleteLater();
    delete item;
  }
  for (const auto& row : state_.rows) {
    QWidget* w = nullptr;
    if (const auto* folder = std::get_if<DiffFileTree::Row::Folder>(&row.kind)) {
      w = folderRow(row, *folder);
    } else {
      w = fileRow(row, std::get<DiffFileListItem>(row.kind));
    }
    w->setProperty("rowID", QString::fromStdString(row.id()));
    listLayout_->addWidget(w);
  }
  listLayout_->addStretch(1);
}

QWidget* DiffFileListPane::folderRow(const DiffFileTree::Row& row, const DiffFileTree::Row::Folder& folder) {
  auto* button = new QPushButton(list_);
  button->setObjectName("tolver-diff-folder-row");
  button->setFlat(true);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  const QString chevron = folder.isOpen ? QStringLiteral("\u25BE") : QStringLiteral("\u25B8");
  const QString icon = folder.key == DiffFileTree::commitMessagesLabel ? QStringLiteral("\U0001F4AC") : QStringLiteral("\U0001F4C1");
  button->setText(chevron + " " + icon + " " + QString::fromStdString(row.label));
  button->setStyleSheet(
      QStringLiteral("QPushButton { text-align: left; border: none; padding: 3px 0 3px %1px; }").arg(row.depth * 12 + 4));
  button->setToolTip(QString::fromStdString(folder.key));
  button->setAccessibleName(tr("Folder ") + QString::fromStdString(row.label) + ", " +
                            (folder.isOpen ? tr("expanded") : tr("collapsed")));
  connect(button, &QPushButton::clicked, this, [this, key = folder.key] {
    if (onToggleFolder) onToggleFolder(key);
  });
  return button;
}

QWidget* DiffFileListPane::fileRow(const DiffFileTree::Row& row, const DiffFileListItem& item) {
  const bool current = state_.currentID == item.entryID;
  const bool viewed = state_.viewedIDs.contains(item.entryID);
  auto* line = new QWidget(list_);
  line->setObjectName("tolver-diff-file-row-line");
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(static_cast<int>(row.depth * 12), 0, 0, 0);
  layout->setSpacing(0);
  if (state_.showsViewed) {
    if (item.status) {
      auto* box = new QToolButton(line);
      box->setObjectName("tolver-diff-file-row-viewed");
      box->setAutoRaise(true);
      box->setFixedSize(18, 18);
      box->setText(viewed ? QStringLiteral("\u2611") : QStringLiteral("\u2610"));
      box->setToolTip(viewed ? tr("Mark as not viewed") : tr("Mark as viewed"));
      box->setAccessibleName(tr("Viewed ") + QString::fromStdString(row.label));
      box->setAccessibleDescription(viewed ? QStringLiteral("1") : QStringLiteral("0"));
      connect(box, &QToolButton::clicked, this, [this, id = item.entryID] {
        if (onToggleViewed) onToggleViewed(id);
      });
      layout->addWidget(box);
    } else {
      layout->addSpacing(18);
    }
  }
  auto* button = new QToolButton(line);
  button->setObjectName("tolver-diff-file-row");
  button->setAutoRaise(true);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* inner = new QHBoxLayout(button);
  inner->setContentsMargins(4, 3, 6, 3);
  inner->setSpacing(6);
  const auto letter = DiffFileListItem::statusLetter(item.status);
  auto* mark = plainLabel(letter ? QString::fromStdString(*letter) : QStringLiteral("\u2261"), button);
  mark->setObjectName("tolver-diff-file-row-status");
  mark->setFixedWidth(12);
  if (letter) {
    mark->setStyleSheet(QStringLiteral("color: %1; font-weight: bold; font-family: monospace;").arg(statusColor(*letter).name()));
  } else {
    setTextRole(mark, ColorRole::secondaryText);
  }
  inner->addWidget(mark);
  auto* name = plainLabel(QString::fromStdString(row.label), button);
  setTextRole(name, viewed ? ColorRole::secondaryText : ColorRole::primaryText);
  inner->addWidget(name, 1);
  if (item.highlightCount >= 1) {
    auto* stars = plainLabel(QStringLiteral("\u2605%1").arg(item.highlightCount), button);
    stars->setStyleSheet(QStringLiteral("color: #ff9500;"));
    stars->setToolTip(item.highlightCount == 1 ? tr("1 highlight") : tr("%1 highlights").arg(item.highlightCount));
    inner->addWidget(stars);
  }
  if (item.additions >= 1) {
    auto* plus = plainLabel(QStringLiteral("+%1").arg(item.additions), button);
    plus->setStyleSheet(QStringLiteral("color: #34c759;"));
    inner->addWidget(plus);
  }
  if (item.deletions >= 1) {
    auto* minus = plainLabel(QStringLiteral("\u2212%1").arg(item.deletions), button);
    minus->setStyleSheet(QStringLiteral("color: #ff3b30;"));
    inner->addWidget(minus);
  }
  button->setMinimumHeight(inner->sizeHint().height());
  if (current) {
    QColor fill = color(ColorRole::accent, this);
    fill.setAlphaF(0.22f);
    button->setStyleSheet(QStringLiteral("QToolButton#tolver-diff-file-row { background: %1; border-radius: 5px; }").arg(cssColor(fill)));
  }
  if (viewed) {
    // Viewed rows are drawn dimmed.
    for (auto* label : button->findChildren<QLabel*>()) label->setEnabled(false);
  }
  button->setToolTip(QString::fromStdString(item.path));
  button->setAccessibleName(QString::fromStdString(row.label));
  QStringList value;
  if (current) value << tr("current");
  if (viewed) value << tr("viewed");
  button->setAccessibleDescription(value.join(", "));
  connect(button, &QToolButton::clicked, this, [this, id = item.entryID] {
    if (onSelect) onSelect(id);
  });
  const auto entries = fileMenuEntries(item, state_.gitRoot);
  if (!entries.empty()) {
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(button, &QWidget::customContextMenuRequested, this, [this, button, entries](const QPoint& at) {
      QMenu menu(button);
      bool dividerAdded = false;
      for (const auto& entry : entries) {
        if (entry.kind == FileMenuEntry::Kind::ignore && !dividerAdded) {
          menu.addSeparator();
          dividerAdded = true;
        }
        auto* action = menu.addAction(entry.title);
        connect(action, &QAction::triggered, this, [this, entry] {
          if (entry.kind == FileMenuEntry::Kind::copy) {
            QGuiApplication::clipboard()->setText(QString::fromStdString(entry.value));
          } else if (onIgnore) {
            onIgnore(entry.value);
          }
        });
      }
      menu.exec(button->mapToGlobal(at));
    });
  }
  layout->addWidget(button, 1);
  return line;
}

}  // namespace orvek

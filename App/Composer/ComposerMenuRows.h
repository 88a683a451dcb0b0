#pragma once

// How one row of the composer's pop-up menu is drawn: the title in a monospaced face on the left, the subtitle in
// the secondary colour on the right (cut at its end), and a light accent fill behind the highlighted row. A list
// view draws its items with it; each item carries its title and subtitle under the roles below.
//
//   list->setItemDelegate(new ComposerMenuRowDelegate(list));
//   item->setData(ComposerMenuRowDelegate::kTitleRole, "/fork");
//   item->setData(ComposerMenuRowDelegate::kSubtitleRole, "forks this conversation");

#include <QtWidgets/QStyledItemDelegate>

namespace orvek {

class ComposerMenuRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kTitleRole = Qt::UserRole + 1;
  static constexpr int kSubtitleRole = Qt::UserRole + 2;
  // Set on the highlighted row; no row carries it when the menu's index is out of range.
  static constexpr int kHighlightedRole = Qt::UserRole + 3;

  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace orvek

#pragma once

// The text a drawn piece contributes to a selection that runs across many pieces: its text, the joiner that follows
// it when such a selection is copied, its links, an optional order and a column. Views attach it to each text widget
// (attach / of), so the transcript's selection can collect the pieces in order; a widget that holds its own
// (SelectableTextFragmentHolder) keeps it without a property.

#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <optional>
#include <string>
#include <vector>

class QObject;

namespace orvek {

struct MarkdownAttributedText;

struct SelectableTextFragment {
  struct Link {
    qsizetype start = 0;   // UTF-16 offset into text
    qsizetype length = 0;
    QString url;
    friend bool operator==(const Link&, const Link&) = default;
  };

  QString text;
  QString joiner;
  std::vector<Link> links;
  std::optional<int> order;
  int column = 0;

  // The plain text of the attributed text, the joiner, one link per run that carries one.
  static SelectableTextFragment from(const MarkdownAttributedText& text, QString joiner);
  static SelectableTextFragment plain(QString text, QString joiner);

  static void attach(QObject* widget, const SelectableTextFragment& fragment);
  static std::optional<SelectableTextFragment> of(const QObject* widget);

  friend bool operator==(const SelectableTextFragment&, const SelectableTextFragment&) = default;
};

// A text widget that keeps the fragment attached to it itself (SelectableTextView): attach and of read and write it
// here, as a property costs a lookup by name and a variant.
class SelectableTextFragmentHolder : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;

 protected:
  // What the widget gives a selection (SelectableTextFragment::attach and of).
  std::optional<SelectableTextFragment> fragment_;

 private:
  friend struct SelectableTextFragment;
};

}  // namespace orvek

Q_DECLARE_METATYPE(orvek::SelectableTextFragment)

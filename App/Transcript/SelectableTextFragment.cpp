/*
 * Builds selection fragments from markdown runs or plain text and ties them to widgets. A holder
 * widget keeps its fragment in a member, other widgets in a dynamic property; attach and of test
 * for the holder in the same way, so a fragment is read back from where it was written.
 */
#include "App/Transcript/SelectableTextFragment.h"

#include <QtCore/QObject>
#include <QtCore/QVariant>

#include "App/Markdown/MarkdownInline.h"

namespace orvek {

namespace {
constexpr const char* kProperty = "selectableTextFragment";
}

SelectableTextFragment SelectableTextFragment::from(const MarkdownAttributedText& text, QString joiner) {
  SelectableTextFragment f;
  f.joiner = std::move(joiner);
  for (const auto& run : text.runs) {
    const QString piece = QString::fromUtf8(text.text.data() + run.start, static_cast<qsizetype>(run.length));
    // Runs count UTF-8 bytes but links count UTF-16 units, so a link starts at the size of the
    // text built so far: after "é" (two bytes, one unit) it starts at 1.
    if (!run.link.empty()) f.links.push_back(Link{f.text.size(), piece.size(), QString::fromStdString(run.link)});
    f.text += piece;
  }
  return f;
}

SelectableTextFragment SelectableTextFragment::plain(QString text, QString joiner) {
  SelectableTextFragment f;
  f.text = std::move(text);
  f.joiner = std::move(joiner);
  return f;
}

void SelectableTextFragment::attach(QObject* widget, const SelectableTextFragment& fragment) {
  // A piece of text keeps its own (a property costs a lookup by name and a variant).
  if (auto* piece = qobject_cast<SelectableTextFragmentHolder*>(widget)) {
    piece->fragment_ = fragment;
    return;
  }
  widget->setProperty(kProperty, QVariant::fromValue(fragment));
}

std::optional<SelectableTextFragment> SelectableTextFragment::of(const QObject* widget) {
  if (auto* piece = qobject_cast<const SelectableTextFragmentHolder*>(widget)) return piece->fragment_;
  const QVariant v = widget->property(kProperty);
  if (!v.isValid()) return std::nullopt;
  return v.value<SelectableTextFragment>();
}

}  // namespace orvek

#include "moc_SelectableTextFragment.cpp"

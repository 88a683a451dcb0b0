/*
 * Supplies the transcript list with row-making functions that each return a fresh label, built
 * from the row's data alone. The group comparison at the end matches this: it looks at the group
 * and nothing else, because the group row draws nothing else.
 */
#include "App/Transcript/PlainTranscriptRows.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtWidgets/QLabel>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Transcript/GroupKindTable.h"

namespace orvek {

namespace {

// The label has no parent, so whoever receives it must take it over. Plain text format keeps
// markup in a message from being interpreted.
QLabel* plainLabel(const QString& text, const AppFont& font, ColorRole role, Qt::Alignment alignment) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(alignment);
  setAppFont(label, font);
  setTextRole(label, role);
  return label;
}

// The instant counts seconds from its own reference date; adding the offset gives Unix seconds,
// and 1000 turns them into the milliseconds Qt expects. Day and month names follow the default
// locale.
QString dateText(platform::Instant date, const char* format) {
  const auto when = QDateTime::fromMSecsSinceEpoch(
      static_cast<qint64>((date.secondsSinceReference + platform::Instant::kUnixOffset) * 1000));
  return QLocale().toString(when, QString::fromLatin1(format));
}

QString groupText(const ChannelMessageGroup& group) {
  QString text;
  for (const auto& message : group.messages) {
    // Messages without text are left out before the separator is added, so "a", "" and "b" give
    // two paragraphs with one blank line between them.
    if (message.displayText().empty()) continue;
    if (!text.isEmpty()) text += QStringLiteral("\n\n");
    text += QString::fromStdString(message.displayText());
  }
  return text;
}

}  // namespace

TranscriptRowContent plainTranscriptRowContent() {
  TranscriptRowContent content;
  content.daySeparator = [](platform::Instant date) -> QWidget* {
    return plainLabel(dateText(date, "dddd d MMMM yyyy"), AppFont::footnote(), ColorRole::secondaryText,
                      Qt::AlignHCenter);
  };
  content.timestamp = [](platform::Instant date) -> QWidget* {
    return plainLabel(dateText(date, "HH:mm"), AppFont::caption(), ColorRole::tertiaryText, Qt::AlignHCenter);
  };
  content.group = [](const ChannelMessageGroup& group, const TranscriptToolResults&,
                     const TranscriptToolResultFingerprints&, const TranscriptFacts&) -> QWidget* {
    const bool user = groupKind(group.kind).trailing;
    QString text = groupText(group);
    // A group with no text at all shows its accessibility label, so the row is not blank.
    if (text.isEmpty()) text = QString::fromStdString(group.accessibilityLabel);
    auto* label = plainLabel(text, AppFont::body(), user ? ColorRole::primaryText : ColorRole::primaryText,
                             user ? Qt::AlignRight : Qt::AlignLeft);
    label->setObjectName(QStringLiteral("transcript-plain-group"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (user) {
      // The 60 wide margin lies opposite the side the text is aligned to, which keeps long
      // paragraphs off the far edge.
      label->setContentsMargins(60, 4, 0, 4);
    } else {
      label->setContentsMargins(0, 4, 60, 4);
    }
    return label;
  };
  content.workBlock = [](const WorkBlock& block, const TranscriptToolResults&, const TranscriptToolResultFingerprints&,
                         const TranscriptFacts&, bool) -> QWidget* {
    // An open block shows its current activity, a closed one how long it worked.
    const std::string text = block.isOpen ? block.activityLine() : block.workedForText();
    return plainLabel(QString::fromStdString(text), AppFont::subheadline(), ColorRole::secondaryText, Qt::AlignLeft);
  };
  content.groupsEqual = [](const MessageGroupViewMemo& shown, const ChannelMessageGroup& group,
                           const TranscriptToolResultFingerprints&, const TranscriptFacts&) {
    return shown.group == group;
  };
  return content;
}

}  // namespace orvek

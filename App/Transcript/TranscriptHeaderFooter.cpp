/*
 * Builds and refreshes the two rows around a transcript from plain values, and supplies the
 * function that puts a running tool call into words. The header creates all its labels once in the
 * constructor; after that setFields only changes texts, fonts and visibility, and it remembers the
 * last fields so that a repeat costs nothing. The status row works the other way round: its child
 * line is created when a state arrives and destroyed when the state goes, so nothing of it
 * survives a gap. The row keeps the classifier and the motion setting itself, because each new
 * line needs them again.
 */
#include "App/Transcript/TranscriptHeaderFooter.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "App/Conversation/ChannelScreenRules.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"
#include "App/Transcript/ToolCallViews.h"
#include "App/Transcript/ToolGroupCall.h"

namespace orvek {

namespace {

// Plain text keeps Qt from reading a slug or VM name that looks like markup as rich text.
QLabel* headerLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignHCenter);
  return label;
}

// A missing slug and one made only of spaces both come out empty, so the caller has one test for
// "no slug". For example "  fix-login " gives "fix-login".
QString trimmedSlug(const std::optional<std::string>& slug) {
  return slug ? QString::fromStdString(*slug).trimmed() : QString();
}

}  // namespace

ConversationHeaderView::ConversationHeaderView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("transcript-header"));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(Metrics::large, Metrics::regular, Metrics::large, Metrics::regular);
  stack->setSpacing(Metrics::tight);
  title_ = headerLabel(this);
  title_->setObjectName(QStringLiteral("transcript-header-title"));
  title_->setWordWrap(true);
  title_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setAppFont(title_, AppFont::headline());
  setTextRole(title_, ColorRole::primaryText);
  vm_ = headerLabel(this);
  vm_->setObjectName(QStringLiteral("transcript-header-vm"));
  setTextRole(vm_, ColorRole::secondaryText);
  modelLine_ = new QWidget(this);
  modelLine_->setObjectName(QStringLiteral("transcript-header-model"));
  auto* line = new QHBoxLayout(modelLine_);
  line->setContentsMargins(Metrics::noMargins);
  line->setSpacing(Metrics::small);
  modelLabel_ = new QLabel(modelLine_);
  modelLabel_->setTextFormat(Qt::PlainText);
  setAppFont(modelLabel_, AppFont::caption());
  setTextRole(modelLabel_, ColorRole::secondaryText);
  levelSymbol_ = new SymbolLabel("brain", AppFont::caption2(), ColorRole::secondaryText, modelLine_);
  levelLabel_ = new QLabel(modelLine_);
  levelLabel_->setTextFormat(Qt::PlainText);
  setAppFont(levelLabel_, AppFont::caption());
  setTextRole(levelLabel_, ColorRole::secondaryText);
  // The equal stretches on both sides keep the model and level labels together in the middle of
  // the line.
  line->addStretch(1);
  line->addWidget(modelLabel_);
  line->addWidget(levelSymbol_);
  line->addWidget(levelLabel_);
  line->addStretch(1);
  stack->addWidget(title_);
  stack->addWidget(vm_);
  stack->addWidget(modelLine_);
  // Puts the empty header into a defined state: title and model line hidden. It is not skipped as
  // a repeat, because fields_ holds no value yet, which differs from holding empty fields.
  setFields({});
}

// Every part is set again from the new fields, so whatever an earlier call showed is either
// overwritten or hidden. The slug decides the title and the VM's font, and the model label decides
// the whole model line.
void ConversationHeaderView::setFields(const ConversationHeaderFields& fields) {
  if (fields_ && *fields_ == fields) return;
  fields_ = fields;
  const QString slug = trimmedSlug(fields.slug);
  const QString vmName = QString::fromStdString(fields.vmName);
  title_->setVisible(!slug.isEmpty());
  if (!slug.isEmpty()) {
    // At most two lines: the text is cut at the tail to what two lines of the title's width hold.
    const QFontMetrics metrics(title_->font());
    // With a title 300 wide and an average character of 7, the slug may take 300 * 2 - 7 * 2 = 586
    // pixels before it is cut.
    const int width = std::max(1, title_->width() > 1 ? title_->width() : 480);
    title_->setText(metrics.elidedText(slug, Qt::ElideRight, width * 2 - metrics.averageCharWidth() * 2));
    // Word wrap can still break the shortened text into a third line, so the height is capped as
    // well: a line spacing of 20 allows 42 pixels.
    title_->setMaximumHeight(metrics.lineSpacing() * 2 + 2);
    // The VM's font is set in both branches, since a slug can appear or vanish between calls:
    // small under a title, larger and semibold when the VM name stands alone.
    setAppFont(vm_, AppFont::caption().monospaced());
  } else {
    setAppFont(vm_, AppFont::subheadline().monospaced().withWeight(AppFont::Weight::semibold));
  }
  vm_->setText(vmName);
  const auto label = ConversationHeaderText::modelLabel(fields.modelID, fields.availableModels);
  modelLine_->setVisible(label.has_value());
  if (label) {
    modelLabel_->setText(QString::fromStdString(*label));
    // The level shows only inside a visible model line; without a model label a set level stays
    // hidden along with its parent.
    levelSymbol_->setVisible(fields.thinkingLevel.has_value());
    levelLabel_->setVisible(fields.thinkingLevel.has_value());
    if (fields.thinkingLevel) {
      // The length is passed along with the pointer, so the conversion doesn't depend on a
      // terminating zero.
      levelLabel_->setText(QString::fromUtf8(DrevanWire::displayName(*fields.thinkingLevel).data(),
                                             static_cast<qsizetype>(DrevanWire::displayName(*fields.thinkingLevel).size())));
    }
    // The line gets one spoken name that covers model and level together. The other branch clears
    // it, so that no earlier model's name lingers.
    modelLine_->setAccessibleName(
        QString::fromStdString(ConversationHeaderText::accessibilityLabel(*label, fields.thinkingLevel)));
  } else {
    modelLine_->setAccessibleName(QString());
  }
}

AgentStatusRowView::AgentStatusRowView(RunningToolClassifier classify, std::function<bool()> reduceMotion,
                                       QWidget* parent)
    : QWidget(parent), classify_(std::move(classify)), reduceMotion_(std::move(reduceMotion)) {
  setObjectName(QStringLiteral("transcript-agent-status-row"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(Metrics::none, Metrics::small, Metrics::none, Metrics::none);
  layout_->setSpacing(Metrics::none);
  setVisible(false);
}

// An empty state removes the line and hides the row. Any other state reuses the existing line, so
// going from one state to the next keeps the same widget; only passing through an empty state
// replaces it.
void AgentStatusRowView::setShownState(const std::optional<StatusPillState>& state) {
  if (!state) {
    if (line_) {
      layout_->removeWidget(line_);
      // Deleted at once and set to null, so line() never hands out a dead pointer.
      delete line_;
      line_ = nullptr;
    }
    setVisible(false);
    return;
  }
  if (!line_) {
    line_ = new AgentStatusLine(classify_, reduceMotion_, this);
    layout_->addWidget(line_);
  }
  // The state is set before the row is shown, so a new line doesn't appear without content.
  line_->setState(*state);
  setVisible(true);
}

// The returned function holds `caches` by reference, so the caches must outlive it and every
// status row or line that keeps a copy.
RunningToolClassifier runningToolClassifier(ToolCallCaches& caches) {
  return [&caches](const MessageSnapshot& message) {
    const auto classification = caches.classification(message, nullptr);
    ToolGroupCall call{message, std::nullopt, std::nullopt, classification.kind, classification.status,
                       classification.exitCode};
    RunningToolSummary summary;
    // The checks run in order and the first match wins. Commands and edits carry a kind and a
    // subject, other tools only a verb; a call that matches none returns the summary with its
    // defaults.
    if (call.command()) {
      summary.kind = RunningToolSummary::Kind::command;
      summary.subject = call.subject();
    } else if (call.edit()) {
      summary.kind = RunningToolSummary::Kind::edit;
      summary.subject = call.subject();
    } else if (const auto* other = call.other()) {
      summary.verb = other->verb;
    }
    return summary;
  };
}

}  // namespace orvek

#include "moc_TranscriptHeaderFooter.cpp"

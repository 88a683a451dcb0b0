#pragma once

// A virtual transcript list as a real widget on the offscreen platform, driven on the virtual clock, for the list's
// tests: the list above a composer in a shown window, the check that the rows in view stand where they belong, and
// long replies in the app's message group views.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/ComposerTextView.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/CommittedRowHeightCache.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/MessageGroupRules.h"
#include "App/Transcript/MessageGroupView.h"
#include "App/Transcript/PlainTranscriptRows.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "TranscriptListFixtures.h"
#include "Platform/VirtualScheduler.h"

namespace orvek::listfixtures {

struct ListHarness {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  CommittedRowHeightCache cache;
  std::optional<TranscriptPlaceStore::Saved> saved;
  std::vector<std::pair<std::optional<std::string>, bool>> saves;
  QWidget window;
  ComposerTextView* composer = nullptr;
  VirtualTranscriptList* list = nullptr;
  std::int64_t generation = 0;
  std::vector<ChannelMessageRow> rows;
  const TranscriptRowChanges* changes = nullptr;  // handed with every input when set

  // `configure` may add services to the list's; `footer` becomes the list's footer row.
  explicit ListHarness(int width = 600, int height = 400,
                       const std::function<void(VirtualTranscriptServices&)>& configure = {},
                       std::optional<TranscriptRowContent> content = std::nullopt, QWidget* footer = nullptr) {
    TranscriptPlaceStore place;
    place.saved = [this] { return saved; };
    place.save = [this](const std::optional<std::string>& row, bool pinned) { saves.emplace_back(row, pinned); };
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    VirtualTranscriptServices services{&vs, &cache, nullptr};
    if (configure) configure(services);
    list = new VirtualTranscriptList(std::move(services), std::move(place),
                                     content ? std::move(*content) : plainTranscriptRowContent(), nullptr, footer,
                                     &window);
    layout->addWidget(list, 1);
    composer = new ComposerTextView(&window);
    composer->setObjectName("composer");
    composer->setFixedHeight(60);
    layout->addWidget(composer);
    window.resize(width, height + 60);
    window.show();
    settle();
  }

  void apply(std::vector<ChannelMessageRow> next, const std::string& conversation = "c1") {
    rows = std::move(next);
    VirtualTranscriptList::Input input;
    input.conversationID = conversation;
    input.rows = &rows;
    input.rowsGeneration = ++generation;
    input.source = this;
    input.changes = changes;
    list->applyRows(std::move(input));
    settle();
  }

  // Runs the queued main-queue work and the flushes it causes.
  void settle(double seconds = 0.02) {
    for (int i = 0; i < 4; ++i) {
      QCoreApplication::processEvents();
      vs.advance(seconds / 4);
    }
    QCoreApplication::processEvents();
  }

  double top() const { return list->scrollY(); }
  bool atBottom() const { return list->scrollY() >= list->bottomOffset() - 0.5; }
  void wheel(int angle, Qt::ScrollPhase phase = Qt::NoScrollPhase) {
    QWidget* viewport = list->viewport();
    const QPointF at = viewport->rect().center();
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier, phase,
                      false);
    QApplication::sendEvent(viewport, &event);
  }
};

// Whether every row widget in view stands at its own measured height, each one right under the one before it: what
// the next painted frame shows.
inline ::testing::AssertionResult rowsWhereTheyBelong(VirtualTranscriptList& list) {
  std::vector<QWidget*> shown;
  for (QWidget* child : list.viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child == list.keyboardMark()) continue;  // drawn over the rows, not one of them
    if (child->isVisible() && child->geometry().intersects(list.viewport()->rect())) shown.push_back(child);
  }
  if (shown.empty()) return ::testing::AssertionFailure() << "no row in view";
  std::sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
  for (std::size_t i = 0; i < shown.size(); ++i) {
    QWidget* row = shown[i];
    QLayout* layout = row->layout();
    const int content =
        layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(row->width()) : row->height();
    if (std::abs(content - row->height()) > 1) {
      return ::testing::AssertionFailure() << "a row at y " << row->y() << " is " << row->height()
                                           << " px tall, its content " << content;
    }
    if (i > 0 && row->y() != shown[i - 1]->geometry().bottom() + 1) {
      return ::testing::AssertionFailure() << "a row at y " << row->y() << " does not follow the row above (ends at "
                                           << shown[i - 1]->geometry().bottom() << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// The pieces that the texts of a row's widget have still to make.
inline int unbuiltPieces(QWidget* row) {
  int unbuilt = 0;
  for (FormattedTextView* text : row->findChildren<FormattedTextView*>()) unbuilt += text->unbuiltPieces();
  return unbuilt;
}

// Long replies of many pieces (paragraphs, lists, code) in the app's message group views, parsed as the model's
// background formatting leaves them; the group views built are counted in `built` (in row widgets and in the list's
// sizer alike).
struct LongReplies {
  platform::VirtualScheduler cacheClock;
  MarkdownCaches caches{cacheClock};
  ToolCallCaches tools;
  std::shared_ptr<MessageGroupContext> context = std::make_shared<MessageGroupContext>();
  std::vector<std::string> built;
  std::vector<ChannelMessageRow> rows;

  explicit LongReplies(int count = 40) {
    context->caches = &caches;
    context->tools.caches = &tools;
    for (int i = 0; i < count; ++i) {
      std::string text;
      for (int p = 0; p < 24; ++p) {
        text += "Reply " + std::to_string(i) + ", paragraph " + std::to_string(p) + " has a few words to say.";
        text += p % 7 == 3 ? "\n\n- one\n- two\n\n" : p % 11 == 5 ? "\n\n```\ncode\n```\n\n" : "\n\n";
      }
      rows.push_back(groupRow("r" + std::to_string(i), text));
      for (const MessageSnapshot& m : rows.back().group()->messages) {
        caches.prewarm(m.displayText(), MessageGroupRules::countedCacheKey(m));
      }
    }
  }
  // `before` short replies, one of 1,600 paragraphs ("long"; with a list of two items after every tenth when `lists`),
  // then `after` short ones, parsed as the model's background formatting leaves them.
  void oneLongAmongShort(int before, int after, bool lists) {
    std::string text;
    for (int p = 0; p < 1600; ++p) {
      text += "Paragraph " + std::to_string(p) + " of the long reply.\n\n";
      if (lists && p % 10 == 5) text += "- one\n- two\n\n";
    }
    oneLongAmongShort(before, after, text);
  }
  // The same with the long reply's text given; unless `longParsed`, the long reply's parse is left to its row (the
  // background repair makes it once the row asks, and it lands after the row was made).
  void oneLongAmongShort(int before, int after, const std::string& text, bool longParsed = true) {
    for (int i = 0; i < before; ++i) rows.push_back(groupRow("r" + std::to_string(i), "A short reply."));
    rows.push_back(groupRow("long", text));
    for (int i = before; i < before + after; ++i) rows.push_back(groupRow("r" + std::to_string(i), "A short reply."));
    for (const auto& row : rows) {
      if (!longParsed && row.id == "long") continue;
      for (const MessageSnapshot& m : row.group()->messages) {
        caches.prewarm(m.displayText(), MessageGroupRules::countedCacheKey(m));
      }
    }
  }
  TranscriptRowContent content() {
    TranscriptRowContent c = messageGroupRowContent(context);
    c.group = [this, make = c.group](const auto& g, const auto& r, const auto& f, const auto& facts) {
      built.push_back(g.id);
      return make(g, r, f, facts);
    };
    return c;
  }
};

}  // namespace orvek::listfixtures

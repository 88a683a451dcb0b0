// A reply streamed into the transcript list on the offscreen platform, as the conversation screen shows it: in the
// list's footer, and as the list's last row growing. What each update paints, and what the screen shows at the end
// against a list that shows the final text from the start.

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPaintEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/CommittedRowHeightCache.h"
#include "App/Transcript/MessageGroupRules.h"
#include "App/Transcript/MessageGroupView.h"
#include "App/Transcript/QueuedMessageRows.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/Transcript/ToolGroupCall.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "Platform/VirtualScheduler.h"
#include "TranscriptListFixtures.h"
#include "ViewportPaints.h"

using namespace orvek;
using orvek::listfixtures::groupRow;
using orvek::listfixtures::manyRows;
using orvek::listfixtures::ViewportPaints;

namespace {

// A reply of paragraphs that wrap, a list, a heading and a code block, long enough for many 40-byte updates.
std::string replyText() {
  std::string text;
  for (int p = 0; p < 6; ++p) {
    text += "Paragraph " + std::to_string(p) + " of the reply:";
    for (int w = 0; w < 30; ++w) text += " word" + std::to_string(w * (p + 3) % 97);
    text += p == 2 ? ".\n\n- first **item**\n- second item\n\n## A heading\n\n" : ".\n\n";
    if (p == 4) text += "```\nint main() { return 0; }\n```\n\n";
  }
  return text;
}

// The transcript list in a 600 x 400 window: `rows` above, `footer` (if any) below them.
struct Screen {
  platform::VirtualScheduler& vs;
  CommittedRowHeightCache cache;
  QWidget window;
  VirtualTranscriptList* list = nullptr;
  std::vector<ChannelMessageRow> rows;
  std::int64_t generation = 0;

  Screen(platform::VirtualScheduler& scheduler, TranscriptRowContent content, QWidget* footer) : vs(scheduler) {
    TranscriptPlaceStore place;
    place.saved = [] { return std::optional<TranscriptPlaceStore::Saved>(); };
    place.save = [](const std::optional<std::string>&, bool) {};
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    list = new VirtualTranscriptList(VirtualTranscriptServices{&vs, &cache, nullptr}, std::move(place),
                                     std::move(content), nullptr, footer, &window);
    layout->addWidget(list);
    window.resize(600, 400);
    window.show();
    settle();
  }

  void apply(std::vector<ChannelMessageRow> next) {
    rows = std::move(next);
    VirtualTranscriptList::Input input;
    input.conversationID = "c1";
    input.rows = &rows;
    input.rowsGeneration = ++generation;
    input.source = this;
    list->applyRows(std::move(input));
    settle();
  }

  // Runs the queued main-queue work, the height flushes and the frames they cause.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      QCoreApplication::processEvents();
      vs.advance(0.005);
    }
    QCoreApplication::processEvents();
  }

  // The viewport's pixels as the last frame left them on screen (not drawn again for the look). The scroll bar is left
  // out: its knob stands on estimated heights of the rows never shown, which two lists measure in their own order.
  QImage onScreen() const {
    const QRect viewport(list->viewport()->mapTo(&window, QPoint(0, 0)), list->viewport()->size());
    return window.screen()->grabWindow(window.winId()).toImage().copy(viewport);
  }
  bool atBottom() const { return list->scrollY() >= list->bottomOffset() - 0.5; }
};

// Whether a picture shows more than its background (the colour of its top left pixel): some text was drawn.
bool showsText(const QImage& picture) {
  int other = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) other += picture.pixel(x, y) != picture.pixel(0, 0) ? 1 : 0;
  }
  return other > 1000;
}


// The first `bytes` of `text`, moved forward to a character boundary.
std::string prefix(const std::string& text, std::size_t bytes) {
  std::size_t end = std::min(bytes, text.size());
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return text.substr(0, end);
}

class StreamedReplyPaint : public ::testing::Test {
 protected:
  StreamedReplyPaint() : caches(vs) { host.markdown = &caches; host.scheduler = &vs; }

  StreamingPreviewInputs inputs(const std::string& text) {
    const std::string key = MarkdownCaches::streamingKey("c1", ++tick, static_cast<std::int64_t>(text.size()));
    caches.prewarm(text, key);  // as the model's background formatting does before it hands the text over
    return {.isWorking = true, .text = text, .cacheKey = key};
  }

  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  MarkdownCaches caches;
  TranscriptCardHost host;
  int tick = 0;
};

}  // namespace

// Each 40-byte update of the footer's streamed reply, with the list following the tail, paints only the strip the
// reply gained at the bottom and the lines of its tail that changed (the rest of the viewport is moved up, not
// painted again); after the updates the screen shows, pixel for pixel, what a list showing the whole reply from the
// start shows.
TEST_F(StreamedReplyPaint, TheFootersStreamedReplyPaintsOnlyWhatEachUpdateChanged) {
  auto* preview = new StreamingPreviewRow(host);
  Screen screen(vs, plainTranscriptRowContent(), preview);
  screen.apply(manyRows(40));
  const std::string reply = replyText();
  std::string text = prefix(reply, 400);
  preview->setInputs(inputs(text));
  screen.settle();
  ASSERT_TRUE(screen.atBottom());
  QWidget* viewport = screen.list->viewport();
  const int line = QFontMetrics(preview->findChild<SelectableTextView*>()->font()).lineSpacing();
  int updates = 0;
  int grown = 0;
  while (text.size() < reply.size()) {
    text = prefix(reply, text.size() + 40);
    const int heightBefore = preview->height();
    ViewportPaints paints(viewport);
    preview->setInputs(inputs(text));
    screen.settle();
    ++updates;
    ASSERT_TRUE(screen.atBottom()) << text;
    const int growth = preview->height() - heightBefore;
    grown += growth > 0 ? 1 : 0;
    // A new block may start a few lines above the bottom; a grown paragraph changes its last line or two.
    const QRect painted = paints.painted.boundingRect() & viewport->rect();
    if (painted.isEmpty()) continue;
    EXPECT_GE(painted.top(), viewport->height() - growth - 4 * line)
        << "update " << updates << " painted " << painted.height() << " of " << viewport->height();
  }
  EXPECT_GT(grown, 10);

  auto sameAsFresh = [&](const std::string& shown) {
    auto* fresh = new StreamingPreviewRow(host);
    Screen afresh(vs, plainTranscriptRowContent(), fresh);
    afresh.apply(manyRows(40));
    fresh->setInputs(inputs(shown));
    afresh.settle();
    EXPECT_TRUE(afresh.atBottom());
    EXPECT_TRUE(showsText(afresh.onScreen()));
    return screen.onScreen() == afresh.onScreen();
  };
  EXPECT_TRUE(sameAsFresh(text));
  // The agent's text replaced above the tail (blocks drawn anew in the middle of the reply, the ones below them
  // moved), then a shorter text (blocks taken away): the screen still shows what a fresh list shows.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"Paragraph 4 of the reply:", "Paragraph four, now a little longer than it was, of the reply:"},
           {"- second item", "- second item, longer\n- a third item"},
           {"## A heading", "A paragraph where the heading was"}}) {
    text.replace(text.find(from), from.size(), to);
    preview->setInputs(inputs(text));
    screen.settle();
    EXPECT_TRUE(sameAsFresh(text)) << to;
  }
  text = prefix(reply, 700);
  preview->setInputs(inputs(text));
  screen.settle();
  EXPECT_TRUE(sameAsFresh(text)) << "shorter";
}

// The list's last row, an agent message whose text grows as a streamed reply does, followed at the tail: after the
// updates the screen shows what a list given the whole message at once shows.
TEST_F(StreamedReplyPaint, ALastRowGrowingAtTheTailShowsWhatAFreshListShows) {
  ToolCallCaches tools;
  auto context = std::make_shared<MessageGroupContext>();
  context->caches = &caches;
  context->tools.caches = &tools;
  const std::string reply = replyText();
  auto rows = [&](const std::string& text) {
    std::vector<ChannelMessageRow> out = manyRows(30);
    out.push_back(groupRow("tail", text));
    caches.prewarm(text, MessageGroupRules::countedCacheKey(out.back().group()->messages.front()));
    return out;
  };
  Screen screen(vs, messageGroupRowContent(context), nullptr);
  std::string text = prefix(reply, 300);
  screen.apply(rows(text));
  ASSERT_TRUE(screen.atBottom());
  while (text.size() < reply.size()) {
    text = prefix(reply, text.size() + 40);
    screen.apply(rows(text));
    ASSERT_TRUE(screen.atBottom()) << text;
  }
  Screen afresh(vs, messageGroupRowContent(context), nullptr);
  afresh.apply(rows(text));
  ASSERT_TRUE(afresh.atBottom());
  EXPECT_TRUE(showsText(afresh.onScreen()));
  EXPECT_TRUE(screen.onScreen() == afresh.onScreen());
}

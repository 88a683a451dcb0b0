// A table at the open tail of a streamed reply, growing update by update: the rows that read as before keep their
// cells (and the layouts of their texts), the rows that changed or came are drawn anew, and what the window shows
// after each update (the pixels its partial paints left there) is what a row made afresh for that text draws.

#include <gtest/gtest.h>

#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>

#include <string>
#include <utility>
#include <vector>

#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/MarkdownTableView.h"
#include "App/Transcript/QueuedMessageRows.h"
#include "App/Transcript/SelectableTextFragment.h"
#include "App/Transcript/SelectableTextView.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/Pump.h"

using namespace orvek;

namespace {

// Column widths in the table font, 10 points a character: headers of 26 characters or more make both columns as wide
// as a column gets (260), so cells up to that length leave the widths as they are.
double tenPerCharacter(std::string_view text, bool) { return 10.0 * static_cast<double>(text.size()); }

const std::string kHead =
    "The toolchains we build with:\n\n"
    "| Operating system of the host | Compiler versions we support |\n"
    "| --- | --- |\n";

class MarkdownTableGrowth : public ::testing::Test {
 protected:
  MarkdownTableGrowth() : caches(vs, tenPerCharacter) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }

  TranscriptCardHost host() {
    TranscriptCardHost h;
    h.markdown = &caches;
    h.scheduler = &vs;
    return h;
  }
  // Gives the row `text` as the next streamed update, parsed as the model's background formatting parses it.
  void stream(StreamingPreviewRow& row, const std::string& text) {
    ++streamed;
    caches.prewarm(text, keyOf(text));
    row.setInputs({.isWorking = true, .text = text, .cacheKey = keyOf(text)});
  }
  // The key the last update streamed `text` under.
  std::string keyOf(const std::string& text) const {
    return MarkdownCaches::streamingKey("c1", streamed, static_cast<std::int64_t>(text.size()));
  }

  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  MarkdownCaches caches;
  int streamed = 0;
};

// Whether the row's bubble is on the screen (a bubble made in a shown row is shown on a later turn of the event loop).
bool bubbleShown(const StreamingPreviewRow& row) { return row.bubble() && row.bubble()->isVisible(); }

MarkdownTableView* tableOf(QWidget* row) { return row->findChild<MarkdownTableView*>("markdown-table"); }

// The texts and joiners of every text piece under the row, in the order a selection reads them.
std::vector<std::pair<QString, QString>> fragments(QWidget* row) {
  std::vector<std::pair<QString, QString>> out;
  for (const SelectableTextView* piece : row->findChildren<SelectableTextView*>()) {
    if (!piece->isVisibleTo(row)) continue;
    if (const auto f = SelectableTextFragment::of(piece)) out.emplace_back(f->text, f->joiner);
  }
  return out;
}

// What the window shows of a shown top-level row: the pixels its paints left in its backing store.
QImage shown(QWidget& window) {
  return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// What a row draws, painted whole.
QImage drawn(QWidget& row) { return row.grab().toImage().convertToFormat(QImage::Format_RGB32); }

TEST_F(MarkdownTableGrowth, AGrowingTableKeepsItsUnchangedRowsAndShowsWhatAFreshRowDraws) {
  StreamingPreviewRow row(host());
  row.resize(620, 420);
  row.show();

  struct Step {
    const char* name;
    std::string body;
    std::size_t keptRows;  // body rows whose cells the grown table keeps
  };
  const std::vector<Step> steps = {
      {"a last row being written", "| Linux | GCC 10 |\n| Windows | Visual", 0},
      {"its last cell grows", "| Linux | GCC 10 |\n| Windows | Visual Studio 2019 |", 1},
      {"a row added below rows that stayed",
       "| Linux | GCC 10 |\n| Windows | Visual Studio 2019 |\n| macOS | Xc", 2},
      {"the last cell wraps onto more lines",
       "| Linux | GCC 10 |\n| Windows | Visual Studio 2019 |\n"
       "| macOS | Xcode 11 or later with the command line tools and the SDK |",
       2},
      {"a row added after one that changed",
       "| Linux | GCC 10 |\n| Windows | Visual Studio 2022 |\n"
       "| macOS | Xcode 11 or later with the command line tools and the SDK |\n| FreeBSD | Clang",
       1},
      {"the first row changed", "| Linux | GCC 12 |\n| Windows | Visual Studio 2022 |", 0},
  };
  stream(row, kHead + "| Linux | GCC");
  ASSERT_TRUE(testsupport::pumpUntil([&] { return bubbleShown(row); }));
  for (const Step& step : steps) {
    MarkdownTableView* before = tableOf(&row);
    ASSERT_NE(before, nullptr) << step.name;
    std::vector<std::vector<QPointer<SelectableTextView>>> cellsBefore;
    for (const auto& cellsOfRow : before->cells()) cellsBefore.emplace_back(cellsOfRow.begin(), cellsOfRow.end());
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !shown(row).isNull(); })) << step.name;

    const std::string text = kHead + step.body;
    stream(row, text);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    MarkdownTableView* table = tableOf(&row);
    ASSERT_EQ(table, before) << step.name << ": the table was made anew";
    // The header and the rows that read as before keep their cells; the rest are new.
    for (std::size_t r = 0; r <= step.keptRows; ++r) {
      ASSERT_LT(r, table->cells().size()) << step.name;
      for (std::size_t c = 0; c < table->cells()[r].size(); ++c) {
        EXPECT_EQ(table->cells()[r][c], cellsBefore[r][c].data()) << step.name << ": row " << r << " made anew";
      }
    }
    for (std::size_t r = step.keptRows + 1; r < cellsBefore.size(); ++r) {
      for (const QPointer<SelectableTextView>& gone : cellsBefore[r]) {
        EXPECT_TRUE(gone.isNull()) << step.name << ": row " << r << " kept though it changed";
      }
    }

    StreamingPreviewRow fresh(host());
    fresh.resize(row.size());
    fresh.setInputs({.isWorking = true, .text = text, .cacheKey = keyOf(text)});
    ASSERT_TRUE(testsupport::pumpUntil([&] { return bubbleShown(fresh); })) << step.name;
    EXPECT_EQ(fragments(&row), fragments(&fresh)) << step.name;
    EXPECT_TRUE(testsupport::pumpUntil([&] { return shown(row) == drawn(fresh); }, 5000))
        << step.name << ": the window does not show what a fresh row draws";
  }
}

// A table whose headers or column widths change is made anew, and draws as a fresh one.
TEST_F(MarkdownTableGrowth, ATableWithOtherHeadersOrWidthsIsMadeAnew) {
  StreamingPreviewRow row(host());
  row.resize(620, 420);
  row.show();
  stream(row, kHead + "| Linux | GCC 10 |\n| Win");
  ASSERT_TRUE(testsupport::pumpUntil([&] { return bubbleShown(row); }));
  ASSERT_NE(tableOf(&row), nullptr);
  // A cell of more than 26 characters in a column whose header is shorter widens that column.
  const std::string narrow = "The toolchains:\n\n| OS | Compiler versions we support |\n| --- | --- |\n| Linux | GCC 10 |\n";
  for (const std::string& text : {narrow, narrow + "| Windows for workstations, 64-bit | Visual"}) {
    QPointer<MarkdownTableView> was = tableOf(&row);
    stream(row, text);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(was.isNull()) << text;
    StreamingPreviewRow fresh(host());
    fresh.resize(row.size());
    fresh.setInputs({.isWorking = true, .text = text, .cacheKey = keyOf(text)});
    ASSERT_TRUE(testsupport::pumpUntil([&] { return bubbleShown(fresh); })) << text;
    EXPECT_EQ(fragments(&row), fragments(&fresh)) << text;
    EXPECT_TRUE(testsupport::pumpUntil([&] { return shown(row) == drawn(fresh); }, 5000)) << text;
  }
}

}  // namespace

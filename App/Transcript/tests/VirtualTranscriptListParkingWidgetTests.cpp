// The virtual transcript list's parked row hosts: deleted with their content in idle rounds (a long reply's over
// several), or taken again by the rows that need hosts meanwhile.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtWidgets/QLabel>

#include "VirtualTranscriptListHarness.h"

using namespace orvek;
using namespace orvek::listfixtures;

// Whether every row shown in the viewport shows its own text (and nothing of a row it showed before).
::testing::AssertionResult rowsShowTheirOwnText(VirtualTranscriptList& list) {
  int shown = 0;
  for (QWidget* host : list.viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const QString id = host->property("orvek.transcriptRowID").toString();
    if (!host->isVisible() || !id.startsWith(QLatin1Char('r'))) continue;
    ++shown;
    QStringList texts;
    for (QLabel* label : host->findChildren<QLabel*>()) {
      if (label->isVisibleTo(host)) texts << label->text();
    }
    const QString own = QStringLiteral("Message %1.").arg(id.mid(1));
    if (texts.size() != 1 || !texts.front().startsWith(own)) {
      return ::testing::AssertionFailure() << "row " << id.toStdString() << " shows " << texts.join(" | ").toStdString();
    }
  }
  if (shown == 0) return ::testing::AssertionFailure() << "no row shown";
  return ::testing::AssertionSuccess();
}

// A row's host that leaves the rows kept built is parked, hidden, and an idle round deletes it with the views of the
// row it showed (so a frame that needs a host does not pay for deleting them); when rows need hosts faster than the
// idle rounds run, parked hosts are taken again and show only their new row.
TEST(VirtualTranscriptList, AParkedRowHostIsDeletedWithItsContentInAnIdleRound) {
  ListHarness h;
  h.apply(manyRows(200));
  QPointer<QWidget> host = h.list->rowWidget("r199");
  ASSERT_TRUE(host);
  QPointer<QLabel> content = host->findChild<QLabel*>(QStringLiteral("transcript-plain-group"));
  ASSERT_TRUE(content && content->text().startsWith(QStringLiteral("Message 199.")));

  h.list->scrollToRow("r0");
  QCoreApplication::processEvents();
  EXPECT_FALSE(h.list->rowWidget("r199"));
  EXPECT_TRUE(rowsShowTheirOwnText(*h.list));
  h.settle(0.2);  // idle rounds
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // back in the event loop
  EXPECT_FALSE(content) << "the views of a row scrolled away outlived the idle rounds";
  EXPECT_FALSE(host);
  EXPECT_LT(h.list->liveRowWidgets(), 2 * std::max(h.list->visibleRowWidgets(), 1) + 2);

  // Jumps with no idle round between them: the rows take parked hosts again.
  for (const char* row : {"r40", "r80", "r120", "r160", "r20", "r100", "r60", "r140"}) {
    h.list->scrollToRow(row);
    QCoreApplication::processEvents();
    ASSERT_TRUE(rowsShowTheirOwnText(*h.list)) << row;
  }
  h.settle(0.2);
  EXPECT_TRUE(rowsShowTheirOwnText(*h.list));
  EXPECT_LT(h.list->liveRowWidgets(), 2 * std::max(h.list->visibleRowWidgets(), 1) + 2);
}

// A parked host with a long reply's views is taken apart over several idle rounds, none of which deletes more than
// a few hundred of its widgets, until the host and all of its content are gone; the rows shown meanwhile stay whole.
// So too when each group of the reply's pieces holds more widgets than that (a list of twenty items after every
// paragraph), and when rows above the reply, built ahead, are parked with it, so that more hosts are parked than are
// kept and the rows brought into view take parked hosts (the long reply's never among them).
struct LongReplyParking {
  const char* name;
  bool listsInEveryGroup;
  int rowsAbove;
  int viewportHeight;
};
void PrintTo(const LongReplyParking& c, std::ostream* out) { *out << c.name; }
class AParkedHostWithALongReply : public ::testing::TestWithParam<LongReplyParking> {};

TEST_P(AParkedHostWithALongReply, IsDeletedOverSeveralRounds) {
  const LongReplyParking& c = GetParam();
  LongReplies replies(0);
  if (c.listsInEveryGroup) {
    std::string text;
    for (int p = 0; p < 200; ++p) {
      text += "Paragraph " + std::to_string(p) + " of the long reply.\n\n";
      for (int item = 0; item < 20; ++item) text += "- item " + std::to_string(item) + "\n";
      text += "\n";
    }
    replies.oneLongAmongShort(c.rowsAbove, 60, text);
  } else {
    replies.oneLongAmongShort(c.rowsAbove, 60, true);
  }
  ListHarness h(600, c.viewportHeight, {}, replies.content());
  h.apply(replies.rows);
  h.list->scrollToRow("long");
  h.settle(0.5);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // what the rounds discarded before
  QPointer<QWidget> host = h.list->rowWidget("long");
  ASSERT_TRUE(host && host->isVisible());
  std::vector<QPointer<QWidget>> content;
  for (QWidget* w : host->findChildren<QWidget*>()) content.emplace_back(w);
  ASSERT_GT(content.size(), 1800u);
  const auto alive = [&content] {
    return std::count_if(content.begin(), content.end(), [](const QPointer<QWidget>& w) { return !w.isNull(); });
  };

  const std::string last = "r" + std::to_string(c.rowsAbove + 59);
  h.list->scrollToRow(last);
  QCoreApplication::processEvents();
  ASSERT_FALSE(h.list->rowWidget("long"));
  int rounds = 0;
  long before = alive();
  for (; rounds < 200 && host; ++rounds) {
    h.vs.advance(0.016);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // back in the event loop
    const long now = alive();
    EXPECT_LE(before - now, 400) << "round " << rounds << " deleted " << (before - now) << " widgets";
    before = now;
    ASSERT_TRUE(rowsWhereTheyBelong(*h.list)) << rounds;
  }
  EXPECT_FALSE(host) << "the host outlived the idle rounds";
  EXPECT_EQ(alive(), 0);
  EXPECT_GE(rounds, 4);
}
INSTANTIATE_TEST_SUITE_P(VirtualTranscriptList, AParkedHostWithALongReply,
                         ::testing::Values(LongReplyParking{"ShortLists", false, 0, 400},
                                           LongReplyParking{"ListsInEveryGroup", true, 0, 400},
                                           LongReplyParking{"ShortListsBelowRowsBuiltAhead", false, 10, 600},
                                           LongReplyParking{"ListsInEveryGroupBelowRowsBuiltAhead", true, 30, 800}),
                         [](const auto& info) { return std::string(info.param.name); });


/*
 * Drives the transcript's row view and footer with plain Qt widgets in place of the real message
 * views. The row view is given a set of factories and turns each row set on it into a content
 * widget; the factories here return labels and note their calls in a shared record, which the
 * tests read back to see what was built and with which expansion state. The record and any
 * expansion store are handed over by reference or pointer, so they have to outlive the row views.
 * One test instead uses widgets of a fixed height, to check what a surrounding layout measures.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QVBoxLayout>

#include "App/Transcript/TranscriptRowHosts.h"
#include "Transcript/TranscriptRowExpansion.h"

using namespace orvek;

namespace {

using orvek::ChannelMessageGroup;
using orvek::ChannelMessageRow;
using orvek::TranscriptRowContent;
using orvek::TranscriptRowView;

// Filled by the factories of content(): a count of group builds, and the expanded flag of each
// work block in the order they were built.
struct Seen {
  int groupBuilds = 0;
  std::vector<bool> expansions;
};

// The factories capture seen by reference, so declare it before the row view that uses them.
TranscriptRowContent content(Seen& seen) {
  TranscriptRowContent c;
  c.daySeparator = [](platform::Instant) { return new QLabel("day"); };
  c.timestamp = [](platform::Instant) { return new QLabel("time"); };
  c.group = [&seen](const ChannelMessageGroup& g, const auto&, const auto&, const auto&) {
    ++seen.groupBuilds;
    return new QLabel(QString::fromStdString(g.id));
  };
  c.workBlock = [&seen](const orvek::WorkBlock& b, const auto&, const auto&, const auto&, bool expanded) {
    seen.expansions.push_back(expanded);
    return new QLabel(QString::fromStdString(b.id));
  };
  // Decides whether the shown widget can stay. Only id and label are compared, so a test that
  // changes another field of a group would see no rebuild.
  c.groupsEqual = [](const orvek::MessageGroupViewMemo& shown, const ChannelMessageGroup& b, const auto&,
                      const auto&) {
    const ChannelMessageGroup& a = shown.group;
    return a.id == b.id && a.accessibilityLabel == b.accessibilityLabel;
  };
  return c;
}

ChannelMessageRow hostGroupRow(const std::string& id, const std::string& label) {
  ChannelMessageGroup g;
  g.id = id;
  g.accessibilityLabel = label;
  return ChannelMessageRow{id, g};
}

TEST(TranscriptRowHosts, EqualGroupsAreNotRebuilt) {
  Seen seen;
  TranscriptRowView row(content(seen));
  row.setRow(hostGroupRow("g1", "a"), {}, {}, {});
  // A separately made but equal row: the comparison is by content, not by object.
  row.setRow(hostGroupRow("g1", "a"), {}, {}, {});
  EXPECT_EQ(seen.groupBuilds, 1);
  row.setRow(hostGroupRow("g1", "b"), {}, {}, {});
  EXPECT_EQ(seen.groupBuilds, 2);
  EXPECT_EQ(qobject_cast<QLabel*>(row.contentView())->text(), "g1");
}

// A row view inside a host's layout (as the transcript list's hosts hold it), given another row while the host is
// hidden: the host measured at once reads the new content's height, not the one cached for the content it replaced.
TEST(TranscriptRowHosts, AHostMeasuredRightAfterANewRowReadsTheNewRowsHeight) {
  TranscriptRowContent c;
  c.group = [](const ChannelMessageGroup& g, const auto&, const auto&, const auto&) {
    auto* view = new QWidget;
    // The label carries the height as text. std::stoi throws on anything that is not a number, so
    // the rows of this test need numeric labels.
    view->setFixedHeight(std::stoi(g.accessibilityLabel));
    return view;
  };
  QWidget host;
  auto* layout = new QVBoxLayout(&host);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* row = new TranscriptRowView(c, &host);
  layout->addWidget(row);
  // activate() redoes the layout if it was invalidated. A layout without height-for-width answers
  // -1 there, hence the fall back to the size hint.
  const auto measured = [&] {
    layout->activate();
    return layout->totalHeightForWidth(300) > 0 ? layout->totalHeightForWidth(300) : layout->totalSizeHint().height();
  };
  host.resize(300, 10);
  row->setRow(hostGroupRow("g1", "400"), {}, {}, {});
  host.show();
  // Lets the first layout finish, so that a height of 400 is in place for the later rows to
  // replace.
  QCoreApplication::processEvents();
  ASSERT_EQ(measured(), 400);
  host.hide();
  // One height below its predecessor and one above it, 400 to 40 to 250, so a stale height shows
  // in both directions. No events run in the loop, so the measurement cannot lean on a layout
  // request delivered later.
  for (const auto& [id, height] : std::vector<std::pair<std::string, int>>{{"g2", 40}, {"g3", 250}}) {
    row->setRow(hostGroupRow(id, std::to_string(height)), {}, {}, {});
    EXPECT_EQ(measured(), height) << id;
  }
}

TEST(TranscriptRowHosts, WorkBlocksStartAsTheUserLeftThem) {
  Seen seen;
  std::vector<orvek::WorkBlock> blocks;
  for (const char* id : {"open-group", "closed-group"}) {
    ChannelMessageGroup g;
    g.id = id;
    blocks.emplace_back(std::vector<ChannelMessageGroup>{g}, false, orvek::WorkBlock::ToolResults{});
  }
  // The expansion is stored by block id; with equal ids, opening the first block would open the
  // second as well.
  ASSERT_NE(blocks[0].id, blocks[1].id);
  orvek::TranscriptRowExpansion expansion;
  expansion.setExpanded(blocks[0].id, true);
  for (const auto& block : blocks) {
    auto withExpansion = content(seen);
    withExpansion.rowExpansion = &expansion;
    TranscriptRowView row(std::move(withExpansion));
    row.setRow(ChannelMessageRow{block.id, block}, {}, {}, {});
  }
  // Another app's transcript, with its own expansion, opens the block closed.
  orvek::TranscriptRowExpansion otherApp;
  auto other = content(seen);
  other.rowExpansion = &otherApp;
  TranscriptRowView otherRow(std::move(other));
  otherRow.setRow(ChannelMessageRow{blocks[0].id, blocks[0]}, {}, {}, {});
  // In build order: the block opened by the user, the one with no stored state, then the first
  // block again under the other store.
  EXPECT_EQ(seen.expansions, (std::vector<bool>{true, false, false}));
}

TEST(TranscriptRowHosts, DaySeparatorsHaveSpaceAbove) {
  Seen seen;
  TranscriptRowView row(content(seen));
  row.setRow(ChannelMessageRow{"d", ChannelMessageRow::DaySeparator{}}, {}, {}, {});
  EXPECT_EQ(row.layout()->contentsMargins().top(), 8);
  EXPECT_EQ(qobject_cast<QLabel*>(row.contentView())->text(), "day");
  // The same view is reused, so the separator's 8 points have to be taken back for a row that has
  // none.
  row.setRow(ChannelMessageRow{"t", ChannelMessageRow::Timestamp{}}, {}, {}, {});
  EXPECT_EQ(row.layout()->contentsMargins().top(), 0);
  EXPECT_EQ(qobject_cast<QLabel*>(row.contentView())->text(), "time");
}

TEST(TranscriptRowHosts, FooterKeepsItsRowsInOrder) {
  std::vector<QLabel*> rows;
  for (const char* name : {"first-send", "sends", "preview", "status", "queued"}) rows.push_back(new QLabel(name));
  orvek::TranscriptFooterView footer(rows[0], rows[1], rows[2], rows[3], rows[4]);
  // Stops here on a wrong count, because itemAt() returns null past the end and the loop
  // dereferences it.
  ASSERT_EQ(footer.layout()->count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(footer.layout()->itemAt(i)->widget(), rows[static_cast<std::size_t>(i)]);
  EXPECT_EQ(footer.layout()->spacing(), 2);
}

}  // namespace

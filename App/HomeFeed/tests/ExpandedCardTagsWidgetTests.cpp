// The conversation card's tag pills beside its metadata: only the visible tags (a pinned card leaves out "pin"), as
// many as fit, and none at all without tags.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

#include "App/HomeFeed/ExpandedConversationRow.h"
#include "HomeFeedSidebarScreens.h"

using namespace orvek;

namespace {

// Lays out one card per case in a host of fixed width, then looks up the pill strip by its object
// name. The strip must exist in every case, so its visibility alone tells whether there is
// anything to show. Cases with pills also save a picture of the host, named by whether the card
// has more than two tags.
TEST(ExpandedCardTags, PillsShowTheVisibleTagsThatFit) {
  sidebartest::useFusion();
  const struct {
    const char* name;
    std::vector<std::string> tags;
    bool pinned;
    int width;
    bool shown;
  } cases[] = {
      {"no tags", {}, false, 420, false},
      {"only the pin of a pinned card", {"pin"}, true, 420, false},
      {"tags beside the metadata", {"backend", "pin"}, true, 420, true},
      {"more tags than room", {"backend", "infrastructure", "release-notes", "observability", "docs"}, false, 300, true},
  };
  for (const auto& c : cases) {
    ExpandedConversationRow::Inputs in;
    in.conv.conversationID = "c1";
    in.conv.vmName = "dev";
    in.conv.title = "Fix the build";
    in.conv.parsedTags = c.tags;
    in.conv.isPinned = c.pinned;
    in.fixedHeight = false;
    in.onArchive = [] {};
    QWidget host;
    host.resize(c.width, 200);
    // The host becomes the card's parent and deletes it at the end of each pass, so no card
    // outlives its case.
    auto* card = new ExpandedConversationRow(std::move(in), &host);
    auto* column = new QVBoxLayout(&host);
    column->addWidget(card);
    column->addStretch(1);
    host.show();
    // Visibility and width are read only after the pending show and layout events have been
    // handled.
    QApplication::processEvents();
    auto* pills = card->findChild<QWidget*>("home-expanded-tags-c1");
    ASSERT_NE(pills, nullptr) << c.name;
    EXPECT_EQ(pills->isVisible(), c.shown) << c.name;
    if (!c.shown) continue;
    EXPECT_GT(pills->width(), 0) << c.name;
    const QString picture = c.tags.size() > 2 ? QStringLiteral("expanded-card-tags-many")
                                              : QStringLiteral("expanded-card-tags-one");
    EXPECT_FALSE(sidebartest::saveSidebarScreen(host, picture).isEmpty());
  }
}

}  // namespace

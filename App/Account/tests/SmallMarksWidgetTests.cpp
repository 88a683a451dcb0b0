/*
 * Checks the small marks beside conversation titles: the unread dot and the background activity
 * badge. The title tests lay real widgets out in a window, pump pending events and then measure
 * geometry, since positions mean nothing before the layout has run. The badge's content is checked
 * first as a plain table from activity to glyph, count and spoken text, then through the widget,
 * which hides and shows itself as the activity changes.
 */
#include "App/Look/AppTextScaleRoot.h"
#include "App/Account/UnreadTitle.h"
#include "LookTestSupport.h"
#include "TestSupport/Pump.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using orvek::AppFont;
using orvek::BackgroundActivityBadgeContent;
using DrevanWire::BackgroundActivity;

TEST(UnreadTitleMarks, ReadTitlesHaveNoDotAndUnreadOnesSitOnTheXHeight) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* read = new orvek::UnreadTitle(false, AppFont::body(), QStringLiteral("Read title"));
  auto* unread = new orvek::UnreadTitle(true, AppFont::body(), QStringLiteral("Unread title"));
  // Adding to the layout makes the window the parent, so the titles are deleted with it and the
  // test frees nothing.
  layout->addWidget(read);
  layout->addWidget(unread);
  window.resize(300, 80);
  window.show();
  testsupport::pumpPending();

  EXPECT_EQ(read->findChild<QWidget*>(QStringLiteral("unread-dot")), nullptr);
  auto* dot = unread->findChild<orvek::UnreadDot*>(QStringLiteral("unread-dot"));
  ASSERT_NE(dot, nullptr);
  EXPECT_EQ(dot->accessibleName(), QStringLiteral("Unread"));
  EXPECT_EQ(dot->width(), 8);
  // The dot's centre is half the title font's x-height above the title's first baseline.
  const double centre = dot->y() + dot->height() / 2.0;
  // One pixel of slack, because widgets sit on whole pixels while the x-height is fractional.
  EXPECT_NEAR(unread->titleBaseline() - centre, AppFont::body().xHeight(1.0) / 2, 1.0);
  EXPECT_LT(dot->x() + dot->width(), unread->titleLabel()->x()) << "the dot stands before the title";

  looktest::saveScreen(window, QStringLiteral("unread-titles"));
  unread->setUnread(false);
  // Looked up without pumping, so the dot must be gone from the title's children when setUnread()
  // returns; a deletion left to the event loop would fail here.
  EXPECT_EQ(unread->findChild<QWidget*>(QStringLiteral("unread-dot")), nullptr);
}

TEST(UnreadTitleMarks, TheDotRisesWithTheTextScaleButKeepsItsSize) {
  looktest::ScratchDefaults scratch;
  // Stored before the scale root and the title are built, so both start out at 1.5.
  scratch.defaults().set(orvek::kAppTextScaleKey, 1.5);
  QWidget window;
  new orvek::AppTextScaleRoot(&window, scratch.defaults());
  auto* layout = new QVBoxLayout(&window);
  auto* title = new orvek::UnreadTitle(true, AppFont::body().monospaced(), QStringLiteral("mono title"));
  layout->addWidget(title);
  window.show();
  testsupport::pumpPending();
  EXPECT_EQ(title->titleLabel()->font().pixelSize(), 20);
  // The rise follows the scaled font's x-height, while the dot's width stays at 8 as in the
  // unscaled test.
  EXPECT_DOUBLE_EQ(title->dotRise(), AppFont::body().monospaced().xHeight(1.5) / 2);
  EXPECT_EQ(title->dot()->width(), 8);
  const double centre = title->dot()->y() + title->dot()->height() / 2.0;
  // Ties the value dotRise() reports to where the dot really stands after layout.
  EXPECT_NEAR(title->titleBaseline() - centre, title->dotRise(), 1.0);
}

TEST(UnreadTitleMarks, ALongTitleStaysOnOneLineAndEndsInAnEllipsisWhereItIsCut) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  const QString full = QStringLiteral("A conversation title far too long for the narrow card it sits in");
  auto* title = new orvek::UnreadTitle(true, AppFont::subheadline(), full);
  layout->addWidget(title);
  window.resize(160, 60);
  window.show();
  testsupport::pumpPending();
  const QString shown = title->titleLabel()->text();
  // U+2026 is the single ellipsis character, so three full stops would not pass.
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_LT(shown.size(), full.size());
  // The label holds the shortened text, but title() must still return the whole one, or the title
  // could not grow back.
  EXPECT_EQ(title->title(), full);
  // The shortened text, ellipsis included, has to fit the label, or its end would be clipped.
  EXPECT_LE(title->titleLabel()->fontMetrics().horizontalAdvance(shown), title->titleLabel()->width());
  EXPECT_EQ(title->titleLabel()->height(), title->titleLabel()->sizeHint().height()) << "one line";
  // The size hint is measured from the full title. If it followed the shortened text, a layout
  // would not learn that the title wants more room.
  EXPECT_GE(title->sizeHint().width(), title->titleLabel()->fontMetrics().horizontalAdvance(full));

  // The extra 40 pixels leave room for the layout's margins around the title.
  window.resize(title->sizeHint().width() + 40, 60);
  testsupport::pumpPending();
  EXPECT_EQ(title->titleLabel()->text(), full) << "with room enough the whole title shows";
}

TEST(BackgroundActivityRules, ShowsOneGlyphAndTheSummedCount) {
  // Negative counts are taken as zero before adding: {-1, 2} gives "2", not "1". With both kinds
  // present the glyph changes and the count is the sum, 2 + 5 = 7, while the text names each kind
  // separately and uses the singular for one.
  const struct {
    std::optional<BackgroundActivity> activity;
    BackgroundActivityBadgeContent expected;
  } cases[] = {
      {std::nullopt, {}},
      {BackgroundActivity{0, 0}, {}},
      {BackgroundActivity{-2, 0}, {}},
      {BackgroundActivity{1, 0}, {true, "terminal", "1", "1 background job"}},
      {BackgroundActivity{3, 0}, {true, "terminal", "3", "3 background jobs"}},
      {BackgroundActivity{0, 1}, {true, "person.2", "1", "1 subagent"}},
      {BackgroundActivity{2, 5}, {true, "bolt.horizontal.circle", "7", "2 background jobs, 5 subagents"}},
      {BackgroundActivity{-1, 2}, {true, "person.2", "2", "2 subagents"}},
  };
  for (const auto& c : cases) {
    const auto got = orvek::backgroundActivityBadgeContent(c.activity);
    // In a failure message -99 stands for a row without activity.
    EXPECT_EQ(got, c.expected) << (c.activity ? c.activity->jobs : -99) << "/"
                               << (c.activity ? c.activity->subagents : -99);
  }
}

TEST(BackgroundActivityRules, BadgeHidesWithoutActivityAndShowsTheCount) {
  QWidget row;
  auto* layout = new QVBoxLayout(&row);
  auto* badge = new orvek::BackgroundActivityBadge(BackgroundActivity{2, 1}, AppFont::caption2());
  layout->addWidget(badge);
  row.show();
  EXPECT_EQ(badge->objectName(), QStringLiteral("conversation-activity"));
  EXPECT_TRUE(badge->isVisible());
  auto* count = badge->findChild<QLabel*>(QStringLiteral("conversation-activity-count"));
  ASSERT_NE(count, nullptr);
  // The sum of 2 jobs and 1 subagent.
  EXPECT_EQ(count->text(), QStringLiteral("3"));
  EXPECT_FALSE(badge->findChild<QLabel*>(QStringLiteral("conversation-activity-glyph"))->pixmap().isNull());
  EXPECT_EQ(badge->font().pixelSize(), 10);
  EXPECT_EQ(badge->font().weight(), QFont::Medium);
  looktest::saveScreen(row, QStringLiteral("activity-badge"));

  // Zero activity hides the badge but keeps its children: the count label found earlier is read
  // again below and then shows 0 + 4 = 4.
  badge->setActivity(BackgroundActivity{0, 0});
  EXPECT_FALSE(badge->isVisible());
  badge->setActivity(BackgroundActivity{0, 4});
  EXPECT_TRUE(badge->isVisible());
  EXPECT_EQ(count->text(), QStringLiteral("4"));

  // Made without activity before it has a parent: hidden in the row, shown once activity starts.
  auto* later = new orvek::BackgroundActivityBadge(std::nullopt, AppFont::caption2());
  layout->addWidget(later);
  // The row is already on screen, and Qt shows a widget added to a visible parent's layout unless
  // it was explicitly hidden. The badge must therefore have hidden itself when it was made.
  EXPECT_FALSE(later->isVisible());
  later->setActivity(BackgroundActivity{1, 0});
  EXPECT_TRUE(later->isVisible());
}

}  // namespace

// The sharing views as real widgets on the offscreen platform: the port picker's "Set" for each port text, its
// callback and dismissal; a link row with and without a URL, its copy with the check mark for 1.5 s on the virtual
// clock, share and remove; the activity view for a URL, a string and nothing it can show.

#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtTest/QTest>

#include "App/VM/SharingViews.h"
#include "Platform/VirtualScheduler.h"
#include "App/Look/LineField.h"

using namespace orvek;

namespace {

// Each test shows real widgets, finds their parts by object name and clicks them, then checks the
// callbacks, the clipboard and the visible state. Time-dependent work runs on the virtual
// scheduler, so it moves on only when a test calls runUntilIdle() or advance(). The names of a
// link row's parts contain the full token, so a lookup must use the token the row was built with.
class SharingViewsTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  // Declared after `vs` so that it is destroyed first and never refers to a scheduler that is
  // already gone.
  platform::ScopedScheduler installed{vs};
};

TEST_F(SharingViewsTest, PortPickerEnablesSetOnlyForAPortItAccepts) {
  std::vector<std::int64_t> selected;
  // Created with new and not deleted here, because the picker deletes itself when it closes.
  auto* picker = new PortPickerView(80, [&](std::int64_t port) { selected.push_back(port); });
  picker->show();
  EXPECT_EQ(picker->field()->text(), "80");
  EXPECT_FALSE(picker->setButton()->isEnabled()) << "the current port 80 cannot be set";
  // The order matters: the last row leaves "+8080" in the field, an accepted text. The click
  // further down needs the button enabled and then reports 8080, without the plus.
  const std::pair<const char*, bool> texts[] = {{"3000", true},  {"9999", true},  {"2999", false}, {"10000", false},
                                                {"80", false},   {"", false},     {" 8080", false}, {"+8080", true}};
  for (const auto& [text, enabled] : texts) {
    picker->field()->setText(QString::fromUtf8(text));
    EXPECT_EQ(picker->setButton()->isEnabled(), enabled) << '"' << text << '"';
  }
  // Return in the field sets nothing.
  picker->field()->setFocus();
  // The button is enabled at this point, so a Return that triggered it would show up in
  // `selected`.
  QTest::keyClick(picker->field(), Qt::Key_Return);
  EXPECT_TRUE(selected.empty());
  EXPECT_TRUE(picker->isVisible());

  // A QPointer turns null when its object is destroyed, which lets the test see the deletion
  // without touching freed memory.
  QPointer<PortPickerView> alive(picker);
  QTest::mouseClick(picker->setButton(), Qt::LeftButton);
  EXPECT_EQ(selected, std::vector<std::int64_t>{8080});
  vs.runUntilIdle();
  // Deferred deletions are normally carried out by the event loop, which is not running here, so
  // they are delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull()) << "the sheet closed";

  // Port 8080 could be set as it stands, so only the choice of Cancel keeps it out of `selected`.
  auto* second = new PortPickerView(8080, [&](std::int64_t port) { selected.push_back(port); });
  second->show();
  QPointer<PortPickerView> other(second);
  QTest::mouseClick(second->findChild<QPushButton*>(QStringLiteral("share-port-cancel")), Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(other.isNull());
  EXPECT_EQ(selected.size(), 1u) << "Cancel selects nothing";
}

TEST_F(SharingViewsTest, LinkRowsCopyShareAndRemove) {
  // The plus in the token shows that the copied link is escaped: it must end in tok%2Ben.
  const ShareLink link{.token = "tok+en", .createdAt = "x", .useCount = 1, .lastUsedAt = std::nullopt};
  std::vector<QUrl> shared;
  int removed = 0;
  const auto url = shareLinkURL("https://dev.orvek.example/", link.token);
  ShareLinkRow row(link, url, [&](const QUrl& u) { shared.push_back(u); }, [&] { ++removed; });
  row.resize(360, 60);
  row.show();
  EXPECT_EQ(row.findChild<QLabel*>(QStringLiteral("share-link-uses-tok+en"))->text(), "1 use");
  auto* copy = row.findChild<QToolButton*>(QStringLiteral("share-link-copy-tok+en"));
  auto* share = row.findChild<QToolButton*>(QStringLiteral("share-link-share-tok+en"));
  auto* remove = row.findChild<QToolButton*>(QStringLiteral("share-link-remove-tok+en"));
  ASSERT_TRUE(copy && share && remove);
  EXPECT_EQ(copy->accessibleName(), "Copy link");

  QTest::mouseClick(copy, Qt::LeftButton);
  // The check mark appears with the click itself, before the scheduler has run anything.
  EXPECT_TRUE(row.isCopied());
  vs.runUntilIdle();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://dev.orvek.example/?share=tok%2Ben");
  // The two steps, 1.4 s and 0.1 s, add up to exactly 1.5 s: the mark must still be there after
  // the first and gone after the second.
  vs.advance(1.4);
  EXPECT_TRUE(row.isCopied());
  vs.advance(0.1);
  EXPECT_FALSE(row.isCopied()) << "back to the copy icon 1.5 s later";

  QTest::mouseClick(share, Qt::LeftButton);
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0], *url);
  QTest::mouseClick(remove, Qt::LeftButton);
  EXPECT_EQ(removed, 1);

  // Without a URL: the shortened token and only the remove button.
  const ShareLink bare{.token = "abcdefghijklmnopq", .createdAt = "x", .useCount = 0, .lastUsedAt = std::nullopt};
  // The share callback may be empty here because a row without a URL has no share button to call
  // it.
  ShareLinkRow plain(bare, std::nullopt, {}, [&] { ++removed; });
  // The 17-letter token is shown as its first 12 letters and an ellipsis, while the object name
  // keeps all of it.
  EXPECT_EQ(plain.findChild<QLabel*>(QStringLiteral("share-link-text-abcdefghijklmnopq"))->text(),
            QString::fromUtf8("abcdefghijkl\u2026"));
  EXPECT_EQ(plain.findChild<QLabel*>(QStringLiteral("share-link-uses-abcdefghijklmnopq"))->text(), "0 uses");
  EXPECT_EQ(plain.findChild<QToolButton*>(QStringLiteral("share-link-copy-abcdefghijklmnopq")), nullptr);
  EXPECT_EQ(plain.findChild<QToolButton*>(QStringLiteral("share-link-share-abcdefghijklmnopq")), nullptr);
  EXPECT_NE(plain.findChild<QToolButton*>(QStringLiteral("share-link-remove-abcdefghijklmnopq")), nullptr);
}

TEST_F(SharingViewsTest, ActivityViewShowsAURLOrAStringOrSaysItCannot) {
  struct Case {
    const char* name;
    QVariantList items;
    const char* text;    // null: the fallback
    const char* button;
  };
  // A URL is shown in its encoded form and gets its own button label. An empty list and a number
  // both lead to the fallback text.
  const Case cases[] = {
      {"url", {QVariant(QUrl(QStringLiteral("https://dev.orvek.example/?share=a%2Bb")))},
       "https://dev.orvek.example/?share=a%2Bb", "Copy URL"},
      {"string", {QVariant(QStringLiteral("hello"))}, "hello", "Copy"},
      {"empty", {}, nullptr, nullptr},
      {"a number", {QVariant(42)}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    ActivityView view(c.items);
    auto* text = view.findChild<QLabel*>(QStringLiteral("share-activity-text"));
    auto* copy = view.findChild<QPushButton*>(QStringLiteral("share-activity-copy"));
    if (!c.text) {
      EXPECT_EQ(text, nullptr) << c.name;
      ASSERT_NE(view.findChild<QLabel*>(QStringLiteral("share-activity-unavailable")), nullptr) << c.name;
      EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("share-activity-unavailable"))->text(),
                "Sharing is iOS-only for now.");
      // The fallback has no text to copy, so the click and the clipboard check below are left out.
      continue;
    }
    ASSERT_TRUE(text && copy) << c.name;
    EXPECT_EQ(text->text(), c.text) << c.name;
    EXPECT_EQ(copy->text(), c.button) << c.name;
    QTest::mouseClick(copy, Qt::LeftButton);
    vs.runUntilIdle();
    // The clipboard outlives each row, but the expected texts differ, so a match can only come
    // from this row's click.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), c.text) << c.name;
  }
}

}  // namespace

/*
 * Checks three parts of the web view's behaviour as plain values, without a view: where a
 * navigation goes, how the bar follows scrolling, and the bar's geometry. The navigation tests
 * parse a URL and compare the decision with a table. The collapse tests are order-dependent,
 * because a bar keeps its last offset, its progress and its drag state between calls, so each
 * expected motion rests on the calls before it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "AppCore/WebViewPolicies.h"

using namespace orvek;
using NavDecision = WebViewNavigationPolicy::Decision;
using Motion = WebBarCollapse::Motion;

TEST(WebViewNavigationPolicy, Decide) {
  struct Case {
    std::string url;
    bool mainFrame;
    std::optional<std::string> allowed;
    bool browser;
    NavDecision expected;
  };
  // Two ftp rows differ in the frame: a subframe load is allowed, while the main frame ignores it.
  // The browser flag lets a foreign host open in the app, but it rescues neither a relative path
  // nor an http URL without a host. An empty allowed host matches nothing, so even vm.example
  // opens externally.
  const Case cases[] = {
      {"ftp://x/y", false, "vm.example", false, NavDecision::allowInApp},
      {"mailto:a@b.example", true, "vm.example", false, NavDecision::openExternally},
      {"ftp://files.example/x", true, "vm.example", false, NavDecision::ignore},
      {"myapp://open", true, "vm.example", false, NavDecision::ignore},
      {"data:text/plain,hi", true, "vm.example", false, NavDecision::allowInApp},
      {"ABOUT:blank", true, std::nullopt, false, NavDecision::allowInApp},
      {"https://VM.EXAMPLE/x", true, "vm.example", false, NavDecision::allowInApp},
      {"https://other.example/x", true, "vm.example", false, NavDecision::openExternally},
      {"https://other.example/x", true, "vm.example", true, NavDecision::allowInApp},
      {"https://vm.example/x", true, "", false, NavDecision::openExternally},
      {"relative/path", true, "vm.example", true, NavDecision::ignore},
      {"http:no-host", true, "vm.example", true, NavDecision::openExternally},
  };
  for (const auto& c : cases) {
    const auto url = WebURL::parse(c.url);
    // Stops the test before the dereference below. Parsing has to accept odd inputs such as a
    // relative path too, since rejecting those is left to the decision.
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(WebViewNavigationPolicy::decide(*url, c.mainFrame, c.allowed, c.browser), c.expected) << c.url;
  }
}

TEST(WebViewNavigationPolicy, ScopeAndProxyHost) {
  EXPECT_FALSE(WebViewNavigationPolicy::isInScopeHost(*WebURL::parse("https://a.example"), std::string("")));
  EXPECT_FALSE(WebViewNavigationPolicy::isInScopeHost(*WebURL::parse("https://a.example"), std::nullopt));
  // The host must match as a whole: a subdomain of the allowed host is out of scope. The next
  // check shows that letter case and port play no part.
  EXPECT_FALSE(WebViewNavigationPolicy::isInScopeHost(*WebURL::parse("https://x.a.example"), std::string("a.example")));
  EXPECT_TRUE(WebViewNavigationPolicy::isInScopeHost(*WebURL::parse("https://A.example:8080"), std::string("a.EXAMPLE")));
  // The result is the bare host in lower case, without port or path; a wss URL, unparsable text
  // and an empty host all give nothing.
  EXPECT_EQ(WebViewNavigationPolicy::proxyHost("https://Box.Example:8443/p"), "box.example");
  EXPECT_EQ(WebViewNavigationPolicy::proxyHost("wss://box.example/p"), std::nullopt);
  EXPECT_EQ(WebViewNavigationPolicy::proxyHost("not a url"), std::nullopt);
  EXPECT_EQ(WebViewNavigationPolicy::proxyHost("http:///path"), std::nullopt);
}

TEST(WebBarCollapse, ScrollSequence) {
  WebBarCollapse bar;
  EXPECT_TRUE(bar.atTop);
  bar.beganDragging(0);
  EXPECT_EQ(bar.scrolled(100, 0, 1000), Motion::none());
  // The first scroll gave no motion, so travel counts from 100: 32 points down is half the way,
  // which makes 64 points a full collapse.
  EXPECT_EQ(bar.scrolled(132, 0, 1000), Motion::follow(0.5));
  // An offset of 1 already counts as the top and settles the bar open; the next call at 0 has
  // nothing left to settle.
  EXPECT_EQ(bar.scrolled(1, 0, 1000), Motion::settle(0));
  EXPECT_EQ(bar.scrolled(0, 0, 1000), Motion::none());
  EXPECT_EQ(bar.scrolled(-50, 0, 1000), Motion::none());  // rubber band above the top is clamped
}

TEST(WebBarCollapse, NoMotionWithoutDragOrWhenTheBottomMovesUnderTheOffset) {
  WebBarCollapse bar;
  EXPECT_EQ(bar.scrolled(100, 0, 1000), Motion::none());
  EXPECT_EQ(bar.scrolled(200, 0, 1000), Motion::none());  // not dragging
  bar.beganDragging(0.25);
  // From 200 to 1000 is 800 points, far beyond a full collapse, so progress is held at 1.
  EXPECT_EQ(bar.scrolled(1000, 0, 1000), Motion::follow(1.0));
  bar.beganDragging(0.25);
  // Content grows while the offset sits at its bottom: the bar stays where it is.
  EXPECT_EQ(bar.scrolled(1500, 0, 1500), Motion::none());
  // Progress has kept the value the drag began with, despite 500 points of offset change. The 32
  // points up that follow would give 0.25 - 0.5 = -0.25, which is held at 0.
  EXPECT_DOUBLE_EQ(bar.progress, 0.25);
  // A later scroll up by 32 points follows the finger again.
  EXPECT_EQ(bar.scrolled(1468, 0, 1500), Motion::follow(0.0));
}

TEST(WebBarCollapse, EndedDragging) {
  struct Case {
    double progress;
    double velocity;
    double target;
  };
  // A slow release goes to the nearer end, with 0.5 counting as collapsed. From a speed of 220 the
  // direction decides instead: 0.9 at -220 opens the bar, while at -219 it still collapses.
  const Case cases[] = {{0.5, 10, 1}, {0.49, 10, 0}, {0.1, 220, 1}, {0.9, -220, 0}, {0.9, -219, 1}};
  for (const auto& c : cases) {
    WebBarCollapse bar;
    // Needed before the drag, because a bar still at the top settles open whatever its progress
    // and speed, as the last case below shows.
    bar.scrolled(300, 0, 1000);  // away from the top
    bar.beganDragging(c.progress);
    EXPECT_EQ(bar.endedDragging(c.velocity), Motion::settle(c.target)) << c.progress << " " << c.velocity;
    EXPECT_FALSE(bar.dragging);
  }
  WebBarCollapse idle;
  EXPECT_EQ(idle.endedDragging(500), Motion::none());
  WebBarCollapse top;
  top.beganDragging(0.8);
  EXPECT_EQ(top.endedDragging(500), Motion::settle(0));  // still at the top
  EXPECT_EQ(top.expand(), Motion::settle(0));
}

TEST(WebBarLayout, Geometry) {
  const WebBarLayout plain{0};
  EXPECT_DOUBLE_EQ(plain.obscured(0, 0), 62);
  EXPECT_DOUBLE_EQ(plain.obscured(1, 0), 42);
  EXPECT_DOUBLE_EQ(plain.obscured(0, 1), 0);
  EXPECT_DOUBLE_EQ(plain.obscured(0, 2), 0);
  // The second argument scales the whole height: half of 62 is 31, and values above 1 act like 1.
  EXPECT_DOUBLE_EQ(plain.obscured(0, 0.5), 31);
  EXPECT_DOUBLE_EQ(plain.pillHeight(0.5), 37);
  const WebBarLayout inset{34};
  EXPECT_DOUBLE_EQ(inset.pillBottom(0), 30);
  EXPECT_DOUBLE_EQ(inset.pillBottom(1), 12);
  EXPECT_DOUBLE_EQ(inset.pillBottom(0.5), 21);
  const WebBarLayout small{5};
  // An inset of 34 gives 30, but an inset of 5 gives 8, so a small inset does not simply lose the
  // same four points.
  EXPECT_DOUBLE_EQ(small.pillBottom(0), 8);
  EXPECT_DOUBLE_EQ(small.pillBottom(1), 6);
  EXPECT_DOUBLE_EQ(WebBarLayout::lerp(2, 4, 0.25), 2.5);
}

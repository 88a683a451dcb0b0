/*
 * Checks that the controller's observable fields notify on a real change and stay silent when the
 * same value is written again. A small counter subscribes to whichever fields its reader touches,
 * and the tests compare its count after each write.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QWidget>

#include <memory>

#include "App/VMWeb/VMWebController.h"
#include "Platform/Observation.h"

using namespace orvek;

namespace {

// How many times a field's observers hear of writes, re-armed after each.
template <typename Read>
struct Notifications {
  explicit Notifications(Read read) : read_(std::move(read)) { arm(); }
  void arm() {
    // One tracking reports one change, so the callback arms the next. The reader runs each time,
    // as reading a field is what subscribes to it.
    handle_ = platform::trackObservation([this] { read_(); }, [this] {
      ++count;
      arm();
    });
  }
  // The callback holds `this`, so tracking must end before the counter goes.
  ~Notifications() { handle_.cancel(); }
  int count = 0;

 private:
  Read read_;
  platform::ObservationHandle handle_;
};

TEST(VMWebControllerTest, FreshControllerIsDetachedAndEqualWritesNotifyNobody) {
  VMWebController c;
  EXPECT_FALSE(c.canGoBack.peek());
  EXPECT_FALSE(c.canGoForward.peek());
  EXPECT_EQ(c.currentURL.peek(), std::nullopt);
  EXPECT_EQ(c.title.peek(), std::nullopt);
  EXPECT_FALSE(c.isLoading.peek());
  EXPECT_TRUE(c.webView.peek().isNull());
  EXPECT_FALSE(c.navigate);
  c.goBack();  // nothing to steer
  c.reloadFromOrigin();

  Notifications back([&c] { c.canGoBack.get(); });
  c.canGoBack.set(false);
  EXPECT_EQ(back.count, 0);
  // The first write changes the value and the second repeats it: one notification.
  c.canGoBack.set(true);
  c.canGoBack.set(true);
  EXPECT_EQ(back.count, 1);

  Notifications url([&c] { c.currentURL.get(); });
  c.currentURL.set(QUrl("https://a.example/"));
  c.currentURL.set(QUrl("https://a.example/"));
  c.currentURL.set(QUrl("https://a.example/b"));
  EXPECT_EQ(url.count, 2);

  // Replacing navigate is not observed.
  Notifications all([&c] {
    c.canGoBack.get();
    c.canGoForward.get();
    c.currentURL.get();
    c.title.get();
    c.isLoading.get();
    c.webView.get();
  });
  c.navigate = [](const QUrl&) {};
  EXPECT_EQ(all.count, 0);
}

TEST(VMWebControllerTest, WebViewIsWeakAndNotifiesOnlyForAnotherView) {
  VMWebController c;
  Notifications view([&c] { c.webView.get(); });
  auto first = std::make_unique<QWidget>();
  auto second = std::make_unique<QWidget>();
  c.webView.set(first.get());
  c.webView.set(first.get());
  EXPECT_EQ(view.count, 1) << "the view it already holds notifies nothing";
  c.webView.set(second.get());
  EXPECT_EQ(view.count, 2);
  // The field holds the view weakly, so deleting the view empties it without a write.
  second.reset();
  EXPECT_TRUE(c.webView.peek().isNull()) << "the released view reads none without a write";
  EXPECT_EQ(view.count, 2);
}

}  // namespace

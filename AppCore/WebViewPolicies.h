#pragma once

// Web content shown for a VM: where a navigation goes, and the collapsing bottom bar over the web view.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "AppCore/WebURL.h"

namespace orvek {

namespace WebViewNavigationPolicy {

enum class Decision { allowInApp, openExternally, ignore };

Decision decide(const WebURL& url, bool isMainFrame, const std::optional<std::string>& allowedHost, bool browserMode);
bool isInScopeHost(const WebURL& url, const std::optional<std::string>& allowedHost);
std::optional<std::string> proxyHost(std::string_view urlText);

}  // namespace WebViewNavigationPolicy

// The schemes a frame of any of the app's web views may be navigated to. Anything else has no place in a web view:
// WebEngine would hand it to the desktop's handler of that scheme (an ssh client, the app's own sign-in callback), on
// one click of a page's link. Views refuse it in every frame and log the refusal with schemeRefusal().
namespace WebViewSchemes {

// "http", "https", the in-app "about", "blob" and "data", and the view's own schemes in `own` (its content's
// scheme); letter case does not matter.
bool staysInView(std::string_view scheme, std::initializer_list<std::string_view> own = {});
// The log line of a refused navigation: the scheme and the frame, never the address (it may carry a token).
std::string schemeRefusal(std::string_view view, std::string_view scheme, bool isMainFrame);

}  // namespace WebViewSchemes

struct WebBarCollapse {
  struct Motion {
    enum class Kind { follow, settle, none };
    Kind kind = Kind::none;
    double value = 0;

    static Motion follow(double v) { return {Kind::follow, v}; }
    static Motion settle(double v) { return {Kind::settle, v}; }
    static Motion none() { return {Kind::none, 0}; }
    friend bool operator==(const Motion&, const Motion&) = default;
  };

  static constexpr double range = 64;

  double progress = 0;
  bool dragging = false;
  std::optional<double> lastOffset;
  std::optional<double> lastBottom;
  bool atTop = true;

  void beganDragging(double from);
  Motion scrolled(double offset, double top, double bottom);
  Motion endedDragging(double velocity);
  Motion expand();

  friend bool operator==(const WebBarCollapse&, const WebBarCollapse&) = default;
};

struct WebBarLayout {
  static constexpr double fullHeight = 44;

  double safeBottom = 0;

  static double lerp(double a, double b, double t) { return a + (b - a) * t; }
  double pillHeight(double progress) const { return fullHeight - 14 * progress; }
  double pillBottom(double progress) const;
  double obscured(double progress, double hidden) const;

  friend bool operator==(const WebBarLayout&, const WebBarLayout&) = default;
};

}  // namespace orvek

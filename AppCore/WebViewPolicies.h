#pragma once

// Web content shown for a VM: where a navigation goes, and the collapsing bottom bar over the web view.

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

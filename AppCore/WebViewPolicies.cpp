/*
 * Decides where a web navigation goes and works out the movement and size of the bar over the
 * page. The navigation functions keep no state and judge a URL by frame, scheme and host.
 * WebBarCollapse does keep state: beganDragging() opens a drag, scrolled() moves progress between
 * 0 (expanded) and 1 (collapsed), endedDragging() settles it at one end. WebBarLayout turns that
 * progress into lengths.
 */
#include "AppCore/WebViewPolicies.h"

#include <algorithm>
#include <cmath>

#include "AppCore/TextHelpers.h"

namespace orvek {
namespace WebViewNavigationPolicy {

Decision decide(const WebURL& url, bool isMainFrame, const std::optional<std::string>& allowedHost, bool browserMode) {
  if (!isMainFrame) return Decision::allowInApp;
  // A main-frame URL without a scheme is a bare relative reference and leads nowhere.
  if (!url.scheme) return Decision::ignore;
  const std::string scheme = url.lowerScheme();
  if (scheme == "about" || scheme == "blob" || scheme == "data") return Decision::allowInApp;
  const bool web = scheme == "http" || scheme == "https";
  if (web && isInScopeHost(url, allowedHost)) return Decision::allowInApp;
  if (browserMode && web && url.hasNonEmptyHost()) return Decision::allowInApp;
  if (web || scheme == "mailto") return Decision::openExternally;
  return Decision::ignore;
}

bool isInScopeHost(const WebURL& url, const std::optional<std::string>& allowedHost) {
  if (!url.host || !allowedHost || allowedHost->empty()) return false;
  // The whole host must match, so a subdomain of the allowed host is out of scope; scheme and port
  // play no part.
  return text::lowercased(*url.host) == text::lowercased(*allowedHost);
}

std::optional<std::string> proxyHost(std::string_view urlText) {
  const auto url = WebURL::parse(urlText);
  if (!url || !url->scheme || !url->hasWebScheme() || !url->host) return std::nullopt;
  std::string host = text::lowercased(*url->host);
  if (host.empty()) return std::nullopt;
  return host;
}

}  // namespace WebViewNavigationPolicy

namespace WebViewSchemes {

namespace {

std::string lowerScheme(std::string_view scheme) {
  std::string out(scheme);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

}  // namespace

bool staysInView(std::string_view scheme, std::initializer_list<std::string_view> own) {
  const std::string lower = lowerScheme(scheme);
  for (const std::string_view web : {"http", "https", "about", "blob", "data"}) {
    if (lower == web) return true;
  }
  for (const std::string_view mine : own) {
    // An empty entry is skipped, as it would otherwise match a navigation that has no scheme.
    if (!mine.empty() && lower == lowerScheme(mine)) return true;
  }
  return false;
}

std::string schemeRefusal(std::string_view view, std::string_view scheme, bool isMainFrame) {
  // A scheme is letters, digits, "+", "-" and "."; anything else (there should be none) is not written out.
  std::string shown = lowerScheme(scheme);
  // Works on the lower-cased text, since the filter would drop capitals. The length limit and the
  // "(none)" fallback follow it, so they apply to what is really shown.
  std::erase_if(shown, [](char c) { return !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'); });
  if (shown.size() > 32) shown.resize(32);
  if (shown.empty()) shown = "(none)";
  return std::string(view) + ": refused a navigation to the scheme \"" + shown + "\" in " +
         (isMainFrame ? "the main frame" : "a sub-frame");
}

}  // namespace WebViewSchemes

void WebBarCollapse::beganDragging(double from) {
  dragging = true;
  progress = std::clamp(from, 0.0, 1.0);
}

WebBarCollapse::Motion WebBarCollapse::scrolled(double offset, double top, double bottom) {
  const double bottomValue = std::max(bottom, top);
  // Overscroll is clamped away: with top 0 and bottom 500, an offset of 520 counts as 500 and the
  // bounce back moves nothing.
  const double offsetValue = std::clamp(offset, top, bottomValue);
  const bool bottomMoved = lastBottom && std::abs(*lastBottom - bottomValue) > 0.5;
  const std::optional<double> previous = lastOffset;
  // Recorded before any early return, also outside a drag, so the next drag measures its first
  // step from the latest offset.
  lastOffset = offsetValue;
  lastBottom = bottomValue;
  atTop = offsetValue <= top + 1;

  if (atTop) {
    if (progress != 0) {
      progress = 0;
      return Motion::settle(0);
    }
    return Motion::none();
  }
  if (!dragging || !previous) return Motion::none();
  // When the end of the content moves while the view rests on it, the offset changes without the
  // finger, so the step is ignored.
  if (bottomMoved && offsetValue >= bottomValue - 1) return Motion::none();
  const double delta = offsetValue - *previous;
  if (delta == 0) return Motion::none();
  // A full collapse takes 64 units of scrolling: from progress 0.25, a step of 16 gives 0.5.
  const double next = std::clamp(progress + delta / range, 0.0, 1.0);
  if (next == progress) return Motion::none();
  progress = next;
  return Motion::follow(next);
}

WebBarCollapse::Motion WebBarCollapse::endedDragging(double velocity) {
  if (!dragging) return Motion::none();
  dragging = false;
  double target;
  // Being at the top outranks any velocity; a slow release goes to the nearer end, with 0.5
  // counting as collapsed.
  if (atTop) {
    target = 0;
  } else if (velocity >= 220) {
    target = 1;
  } else if (velocity <= -220) {
    target = 0;
  } else {
    target = progress >= 0.5 ? 1 : 0;
  }
  progress = target;
  return Motion::settle(target);
}

WebBarCollapse::Motion WebBarCollapse::expand() {
  // Ends the drag as well, so a later endedDragging() returns none and cannot collapse the bar
  // again.
  dragging = false;
  progress = 0;
  return Motion::settle(0);
}

double WebBarLayout::pillBottom(double progress) const {
  // For safeBottom 34 the gap runs from 30 expanded to 12 collapsed; for 0 it runs from 10 to 6.
  const double shown = safeBottom > 0 ? std::max(8.0, safeBottom - 4) : 10.0;
  const double collapsed = safeBottom > 0 ? std::max(6.0, safeBottom - 22) : 6.0;
  return lerp(shown, collapsed, progress);
}

double WebBarLayout::obscured(double progress, double hidden) const {
  // With safeBottom 34 and nothing hidden, the result is 44 + 30 + 8 = 82 expanded and 30 + 12 + 6
  // = 48 collapsed. A hidden value of 0.5 halves it.
  const double factor = hidden <= 0 ? 1.0 : 1.0 - std::min(hidden, 1.0);
  return std::max(0.0, factor * (pillHeight(progress) + pillBottom(progress) + 8 - 2 * progress));
}

}  // namespace orvek

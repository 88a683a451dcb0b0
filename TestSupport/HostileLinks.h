#pragma once

// A page that tries to leave the app through links of other schemes, for the tests of every web view: its left half
// holds three invisible links of the main frame, one above the other, and its right half an iframe whose page holds
// the same three. From the top: "ssh://host/", the app's own sign-in callback "orvek-app://auth?token=x&state=y",
// and a "javascript:" link that sends its frame to "orvek-custom://launch". Each link stands where it is for good, so
// no click waits for the page to get ready for the next. The title becomes "hostile-ready" once the iframe has loaded
// and the page has painted.
//
//   view->setHtml(testsupport::hostileLinksPage());   // or serve it
//   click each third of the left half, then each third of the right half (hostileLinkPoints)

#include <QtCore/QPoint>
#include <QtCore/QSize>

#include <string>
#include <vector>

namespace testsupport {

// The schemes the page aims at, in the order of its links from the top.
inline const std::vector<std::string> kHostileSchemes = {"ssh", "orvek-app", "orvek-custom"};

// Where to click each link of a page shown at `size`: the main frame's from the top, then the sub-frame's.
inline std::vector<QPoint> hostileLinkPoints(QSize size) {
  std::vector<QPoint> points;
  for (const int column : {1, 3}) {
    for (std::size_t row = 0; row < kHostileSchemes.size(); ++row) {
      points.emplace_back(size.width() * column / 4,
                          static_cast<int>(size.height() * (2 * row + 1) / (2 * kHostileSchemes.size())));
    }
  }
  return points;
}

// The three links, each a third of the frame's height and `width` wide.
inline std::string hostileLinks(const char* width) {
  return std::string("<style>a{position:fixed;left:0;width:") + width +
         ";height:33.3%;opacity:0}#h0{top:0}#h1{top:33.3%}#h2{top:66.6%}</style>"
         "<a id=\"h0\" href=\"ssh://host/\">x</a>"
         "<a id=\"h1\" href=\"orvek-app://auth?token=x&state=y\">x</a>"
         "<a id=\"h2\" href=\"javascript:location.href='orvek-custom://launch'\">x</a>";
}

inline std::string hostileLinksPage() {
  const std::string document = "<!DOCTYPE html><html><head><style>html,body{margin:0;height:100%}</style></head><body>" +
                               hostileLinks("100%") + "</body></html>";
  std::string inner;
  for (const char c : document) {
    if (c == '"') inner += "&quot;";
    else if (c == '&') inner += "&amp;";
    else inner += c;
  }
  return "<!DOCTYPE html><html><head><title>hostile</title><style>html,body{margin:0;height:100%}"
         "iframe{position:fixed;left:50%;top:0;width:50%;height:100%;border:0}</style></head><body>" +
         hostileLinks("50%") +
         "<iframe onload=\"requestAnimationFrame(function(){requestAnimationFrame(function(){"
         "document.title='hostile-ready';});});\" srcdoc=\"" + inner + "\"></iframe></body></html>";
}

}  // namespace testsupport

#pragma once

// A page that tries to leave the app through links of other schemes, for the tests of every web view: its left half
// is one invisible link of the main frame, its right half an iframe whose whole page is the same kind of link. Each
// click of a link goes to its next target: "ssh://host/", the app's own sign-in callback
// "orvek-app://auth?token=x&state=y", then a "javascript:" link that sends its frame to "orvek-custom://launch" (its
// value void: a javascript: link whose value is a string replaces its frame's document with that string, and the
// main frame's would take the sub-frame with it).
// The title becomes "hostile-ready" once the iframe has loaded and the page has drawn a frame with it, so clicks
// reach both frames.
//
//   view->setHtml(testsupport::hostileLinksPage());   // or serve it
//   click the left half three times, then the right half three times

#include <string>
#include <vector>

namespace testsupport {

// The schemes the page aims at, in the order of its targets.
inline const std::vector<std::string> kHostileSchemes = {"ssh", "orvek-app", "orvek-custom"};

// Aims the link "x" at its next target as each click begins (its press), so the click that follows goes there.
inline std::string hostileLinkScript() {
  return "<script>var targets=['ssh://host/','orvek-app://auth?token=x&state=y',"
         "'javascript:void(location.href=\\'orvek-custom://launch\\')'];var at=0;var a=document.getElementById('x');"
         "a.addEventListener('mousedown',function(){a.href=targets[Math.min(at,targets.length-1)];});"
         "a.addEventListener('click',function(){at++;});</script>";
}

inline std::string hostileLinksPage() {
  const std::string document = "<!DOCTYPE html><html><head><style>html,body{margin:0;height:100%}"
                               "a{position:fixed;left:0;top:0;right:0;bottom:0;opacity:0}</style></head><body>"
                               "<a id=\"x\" href=\"ssh://host/\">x</a>" + hostileLinkScript() + "</body></html>";
  std::string inner;
  for (const char c : document) {
    if (c == '"') inner += "&quot;";
    else if (c == '&') inner += "&amp;";
    else inner += c;
  }
  return "<!DOCTYPE html><html><head><title>hostile</title><style>html,body{margin:0;height:100%}"
         "#x{position:fixed;left:0;top:0;width:50%;height:100%;opacity:0}"
         "iframe{position:fixed;left:50%;top:0;width:50%;height:100%;border:0}</style></head><body>"
         "<a id=\"x\" href=\"ssh://host/\">x</a>"
         "<iframe onload=\"requestAnimationFrame(function(){requestAnimationFrame(function(){"
         "document.title='hostile-ready';});})\" srcdoc=\"" + inner + "\"></iframe>" +
         hostileLinkScript() + "</body></html>";
}

}  // namespace testsupport

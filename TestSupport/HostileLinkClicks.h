#pragma once

// Drives the hostile links page (TestSupport/HostileLinks.h) in a real web view: the desktop's handlers of its
// schemes are replaced by a probe that records every address the desktop is asked to open, and each link of the page
// is clicked once, waiting for the view's log line of its refusal.

#include <QtCore/QDeadlineTimer>
#include <QtCore/QObject>
#include <QtCore/QPoint>
#include <QtCore/QSize>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>

#include <functional>
#include <string>
#include <vector>

#include "Platform/Logging.h"
#include "TestSupport/HostileLinks.h"
#include "TestSupport/Pump.h"

namespace hostiletest {

class DesktopHandlerProbe final : public QObject {
  Q_OBJECT
 public:
  DesktopHandlerProbe() {
    for (const auto& scheme : testsupport::kHostileSchemes) {
      QDesktopServices::setUrlHandler(QString::fromStdString(scheme), this, "open");
    }
  }
  ~DesktopHandlerProbe() override {
    for (const auto& scheme : testsupport::kHostileSchemes) {
      QDesktopServices::unsetUrlHandler(QString::fromStdString(scheme));
    }
  }
  Q_INVOKABLE void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
  std::vector<std::string> opened;
};

inline std::vector<std::string> refusals(const platform::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& m : log.messages()) {
    if (m.find("refused a navigation") != std::string::npos) out.push_back(m);
  }
  return out;
}

// Clicks (through `click`, at a point of the view) each link of the main frame and then of the sub-frame of a view of
// `size`, until a new refusal is logged or the desktop was asked. A page just shown may not take its first clicks
// yet (the engine routes input to a frame only once it has drawn it), so a link that nothing answered within
// `answerMs` is clicked again, as a person would, for at most `waitMs` in all; a navigation the engine drops without
// asking anyone logs nothing, and its link is clicked until then. A second refusal or ask of one link only adds to
// what the test checks.
inline void clickEveryHostileLink(const std::function<void(QPoint)>& click, QSize size,
                                  const platform::LogCapture& log, const DesktopHandlerProbe& probe,
                                  int waitMs = 20000, int answerMs = 1500) {
  for (const QPoint at : testsupport::hostileLinkPoints(size)) {
    const auto before = refusals(log).size() + probe.opened.size();
    QDeadlineTimer deadline(waitMs);
    do {
      click(at);
    } while (!testsupport::pumpUntil([&] { return refusals(log).size() + probe.opened.size() > before; }, answerMs) &&
             !deadline.hasExpired());
  }
}

// What the log must name after clickEveryHostileLink: every scheme, in the main frame and in a sub-frame.
inline std::vector<std::string> expectedRefusals(const std::string& view) {
  std::vector<std::string> out;
  for (const char* frame : {"the main frame", "a sub-frame"}) {
    for (const auto& scheme : testsupport::kHostileSchemes) {
      out.push_back(view + ": refused a navigation to the scheme \"" + scheme + "\" in " + frame);
    }
  }
  return out;
}

}  // namespace hostiletest

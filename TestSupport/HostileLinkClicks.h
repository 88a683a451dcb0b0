#pragma once

// Drives the hostile links page (TestSupport/HostileLinks.h) in a real web view: the desktop's handlers of its
// schemes are replaced by a probe that records every address the desktop is asked to open, and each half of the page
// is clicked once per target, waiting for the view's log line of each refusal.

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

// Clicks (through `click`, at a point of the view) the left half (main frame) and then the right half (sub-frame) of
// a view of `size` once per hostile target; each click waits until a new refusal is logged or the desktop was asked,
// at most `waitMs` (a click that reaches nothing shows in what the log lacks).
inline void clickEveryHostileLink(const std::function<void(QPoint)>& click, QSize size,
                                  const platform::LogCapture& log, const DesktopHandlerProbe& probe,
                                  int waitMs = 8000) {
  for (const QPoint at : {QPoint(size.width() / 4, size.height() / 2), QPoint(size.width() * 3 / 4, size.height() / 2)}) {
    for (std::size_t i = 0; i < testsupport::kHostileSchemes.size(); ++i) {
      const auto before = refusals(log).size() + probe.opened.size();
      click(at);
      testsupport::pumpUntil([&] { return refusals(log).size() + probe.opened.size() > before; }, waitMs);
    }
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

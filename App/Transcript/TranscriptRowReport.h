#pragma once

// The measurement a hosted transcript item reports about itself after layout: which item, which content version
// of it, and the size it took at the list's column width. The virtual list's row hosts deliver one whenever their
// laid-out size may have changed (a layout request, a new width, new content); the list uses the version to ignore
// a measurement of other content and the width to ignore one made at another column width. This value applies no
// tolerance of its own.

#include <QtCore/QSizeF>

#include <cstdint>
#include <string>

namespace orvek {

struct TranscriptRowReport {
  std::string id;
  std::int64_t version = 0;
  QSizeF size;

  // Exact equality of the id, the version and both dimensions.
  friend bool operator==(const TranscriptRowReport& a, const TranscriptRowReport& b) {
    return a.id == b.id && a.version == b.version && a.size.width() == b.size.width() &&
           a.size.height() == b.size.height();
  }
};

}  // namespace orvek

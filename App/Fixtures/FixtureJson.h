#pragma once

// Small JSON helpers shared by the canned-data builders. Pulls in Boost.JSON: include from .cpp files only.

#include <string>
#include <string_view>

#include <QtCore/QByteArray>

#include "App/Fixtures/FixtureNames.h"
#include "Platform/Json.h"

namespace orvek::fixture {

// The text as a response body.
inline QByteArray bytes(std::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

inline boost::json::value jsonString(std::string_view s) {
  return boost::json::value(boost::json::string_view(s.data(), s.size()));
}

// Canned bodies are compact with sorted keys.
inline std::string writeSorted(const boost::json::value& v) {
  return platform::writeJson(v, platform::JsonWriteOptions{.sortedKeys = true});
}

// The canned time `offsetSeconds` after the fixture epoch.
inline std::string epochOffsetDate(double offsetSeconds) {
  return fixtureDateString(kFixtureEpoch.addingSeconds(offsetSeconds));
}

}  // namespace orvek::fixture

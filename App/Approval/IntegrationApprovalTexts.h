#pragma once

// The texts the approval sheet and the in-chat cards share, free of widgets.

#include <QtCore/QString>

#include <optional>
#include <string>

#include "AppCore/IntegrationApprovalInfo.h"
#include "Platform/Instant.h"

namespace orvek::approvaltexts {

// "10m" → "10 min", "1h" → "1 hour", "6h" → "6 hours", "1d" → "1 day"; any other value: the service's label.
QString durationTitle(const std::string& value, const std::string& label);
// "" without a date; else " until " and the time alone when the date is today (local time), else month, day and time.
QString untilText(const std::optional<platform::Instant>& until, platform::Instant now);
// "<b>vm</b> wants to use the (team) integration <b>name</b>." (HTML-escaped).
QString summaryHtml(const IntegrationApprovalInfo& info);
QString outcomeHtml(const IntegrationApprovalInfo& info, bool approved, const QString& until);
// The failure layout's title, and which button it offers.
enum class FailureButton { none, openInBrowser, retry };
QString failureTitle(IntegrationApprovalError::Kind kind);
FailureButton failureButton(IntegrationApprovalError::Kind kind);
bool needsPasskey(const IntegrationApprovalInfo& info);

}  // namespace orvek::approvaltexts

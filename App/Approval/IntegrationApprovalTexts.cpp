/*
 * Builds the wording of an approval request from its data, with no state of its own. Names coming
 * from the request pass through bold, which escapes them before adding the tags, so they cannot
 * inject markup into the HTML results. Times are converted to the local zone before they are
 * compared or formatted.
 */
#include "App/Approval/IntegrationApprovalTexts.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>

namespace orvek::approvaltexts {

namespace {

QString bold(const std::string& text) { return "<b>" + QString::fromStdString(text).toHtmlEscaped() + "</b>"; }

// The cast drops fractions of a millisecond: 1.2345 s becomes 1234 ms.
QDateTime local(platform::Instant instant) {
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(instant.unixSeconds() * 1000.0)).toLocalTime();
}

// The locale's short time, without seconds where its short format carries them.
QString shortTime(const QLocale& locale, const QTime& time) {
  // Only the exact text ":ss" is cut, so "HH:mm:ss" becomes "HH:mm", while a format with another
  // separator keeps its seconds.
  QString format = locale.timeFormat(QLocale::ShortFormat);
  format.remove(QStringLiteral(":ss"));
  return locale.toString(time, format);
}

}  // namespace

QString durationTitle(const std::string& value, const std::string& label) {
  if (value == "10m") return QStringLiteral("10 min");
  if (value == "1h") return QStringLiteral("1 hour");
  if (value == "6h") return QStringLiteral("6 hours");
  if (value == "1d") return QStringLiteral("1 day");
  return QString::fromStdString(label);
}

QString untilText(const std::optional<platform::Instant>& until, platform::Instant now) {
  if (!until) return {};
  const QDateTime date = local(*until);
  const QLocale locale;
  // Calendar days are compared, not distance: at 23:50 an approval until 00:10 already shows the
  // month and day.
  if (date.date() == local(now).date()) return " until " + shortTime(locale, date.time());
  return " until " + locale.toString(date, QStringLiteral("MMM d, ")) + shortTime(locale, date.time());
}

QString summaryHtml(const IntegrationApprovalInfo& info) {
  return bold(info.vm) + (info.team ? " wants to use the team integration " : " wants to use the integration ") +
         bold(info.integration) + ".";
}

// The until text brings its own leading space, as untilText makes it; an empty one closes up to
// "can use name." and a refusal ignores it.
QString outcomeHtml(const IntegrationApprovalInfo& info, bool approved, const QString& until) {
  if (approved) return bold(info.vm) + " can use " + bold(info.integration) + until.toHtmlEscaped() + ".";
  return bold(info.vm) + " can't use " + bold(info.integration) + ".";
}

QString failureTitle(IntegrationApprovalError::Kind kind) {
  using K = IntegrationApprovalError::Kind;
  switch (kind) {
    case K::notFound: return QStringLiteral("Can't Approve");
    case K::expired: return QStringLiteral("Link Expired");
    case K::signedOut: return QStringLiteral("Signed Out");
    default: return QStringLiteral("Something Went Wrong");
  }
}

FailureButton failureButton(IntegrationApprovalError::Kind kind) {
  using K = IntegrationApprovalError::Kind;
  // Kinds without a case, notFound and signedOut among them, get the browser button, so a newly
  // added kind lands there silently.
  switch (kind) {
    case K::expired: return FailureButton::none;
    case K::other: return FailureButton::retry;
    default: return FailureButton::openInBrowser;
  }
}

bool needsPasskey(const IntegrationApprovalInfo& info) { return info.method == IntegrationApprovalInfo::passkeyMethod; }

}  // namespace orvek::approvaltexts

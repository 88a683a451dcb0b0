// Integration approval fixture: the canned agent texts with approval links of the service, and the service's
// approval routes ("/a/<link id>/info", "/approve", "/deny") that read and change one process-wide approval.

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QTimeZone>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "App/Fixtures/FixtureJson.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/Fixtures/FixtureEnv.h"

namespace orvek {
namespace {

namespace json = boost::json;

// The answer for any link id other than the three live ones, so an id that was never handed out
// reads the same as an expired one.
constexpr std::string_view kExpiredLinkBody = R"({"error":"This link has expired. Retry from the VM for a new one."})";
constexpr std::string_view kNoApprovalRouteBody = R"({"error":"fixture: no approval route"})";

// The offset counts from the env's clock, and a negative one gives a link whose expiry is already
// past.
std::string linkIn(const FixtureEnv& env, double seconds, std::string_view integrationID) {
  return UITestFixtureData::approvalLinkID(env.nowWall().addingSeconds(seconds), integrationID);
}

// Each link is made when first asked for, then stays the same for the env.
std::string githubLinkID(const FixtureEnv& env) {
  return env.fixedText("approval.github", [&] { return linkIn(env, 1800, "int_github"); });
}
// Names the same integration as githubLinkID. The ids differ through the expiry written into them,
// 1800 seconds ahead there and 3600 here when both are made at the same moment.
std::string githubRetryLinkID(const FixtureEnv& env) {
  return env.fixedText("approval.githubRetry", [&] { return linkIn(env, 3600, "int_github"); });
}
std::string linearLinkID(const FixtureEnv& env) {
  return env.fixedText("approval.linear", [&] { return linkIn(env, 3600, "int_linear"); });
}
// Expired by a minute when it is made. approvalResponse does not look for this id, so the link
// gets the 410 answer.
std::string slackLinkID(const FixtureEnv& env) {
  return env.fixedText("approval.slack", [&] { return linkIn(env, -60, "int_slack"); });
}

// One approval per env, not one per link: the github link and its retry link read the same
// instant. An empty approvedUntil means not approved, and access goes through the lock.
struct ApprovalState {
  std::mutex lock;
  std::optional<platform::Instant> approvedUntil;
};

ApprovalState& approvalState(const FixtureEnv& env) { return env.state<ApprovalState>(); }

json::array durationChoices() {
  json::array out;
  for (const auto& [value, label] : {std::pair{"10m", "10 minutes"}, std::pair{"1h", "1 hour"},
                                     std::pair{"6h", "6 hours"}, std::pair{"1d", "1 day"}}) {
    out.push_back(json::object{{"value", value}, {"label", label}});
  }
  return out;
}

// An absent or unknown duration counts as one hour, the "defaultDuration" that the info answer
// names. "1h" has no branch of its own and reaches the last line. A choice added to
// durationChoices needs a branch here, or it will last an hour.
double durationSeconds(const std::map<std::string, std::string>& form) {
  const auto it = form.find("duration");
  if (it == form.end()) return 3600;
  if (it->second == "10m") return 600;
  if (it->second == "6h") return 21600;
  if (it->second == "1d") return 86400;
  return 3600;
}

// ISO 8601 in UTC without a fraction: 2027-01-15T09:00:00Z.
std::string wholeSecondDate(platform::Instant instant) {
  // Rounds down, also before 1970: -0.5 becomes -1, where a bare cast would give 0.
  const auto seconds = static_cast<qint64>(std::floor(instant.unixSeconds()));
  return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate).toStdString();
}

}  // namespace

// The id is a byte record in lower-case base32 without padding: one byte, the expiry as four bytes
// with the highest first, one byte, the integration's text, and eight equal bytes. For
// "int_github" that is 1 + 4 + 1 + 10 + 8 = 24 bytes or 192 bits, which gives 39 characters.
std::string UITestFixtureData::approvalLinkID(platform::Instant expiresAt, std::string_view integrationID) {
  const double seconds = expiresAt.unixSeconds();
  // Converting a double outside the target's range is undefined, so such an instant stops the
  // program. Values between -1 and 0 are let through, as they truncate to 0.
  if (!std::isfinite(seconds) || seconds <= -1.0 || seconds >= 4294967296.0) std::abort();
  const auto expiry = static_cast<std::uint32_t>(seconds);
  std::string record;
  record.push_back('\x01');
  for (int shift = 24; shift >= 0; shift -= 8) record.push_back(static_cast<char>((expiry >> shift) & 0xFF));
  record.push_back('\x07');
  record += integrationID;
  record.append(8, '\x5A');

  constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : record) {
    // Bits enter at the low end and leave in groups of five from the high end. The first byte, 1,
    // gives the group 00000, the letter "a", and leaves the bits 001 to lead the next group.
    buffer = (buffer << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 5) {
      out.push_back(alphabet[(buffer >> (bits - 5)) & 0x1F]);
      bits -= 5;
    }
    // Drops the bits already written. At most four remain, so the shift by eight for the next byte
    // cannot overflow.
    buffer &= (1u << bits) - 1;
  }
  // The 192 bits of the example leave two over after 38 groups; they are filled up with three zero
  // bits to make the last character.
  if (bits > 0) out.push_back(alphabet[(buffer << (5 - bits)) & 0x1F]);
  return out;
}

// Building these texts asks for all four links, which fixes their ids for the env.
// approvalResponse later recognises the same ids when one of the links is opened.
std::vector<std::string> UITestFixtureData::approvalReplyTexts(const FixtureEnv& env, std::string_view host) {
  const std::string base = "https://" + std::string(host) + "/a/";
  return {"The push was refused: the `github` integration needs your approval: " + base + githubLinkID(env),
          "Retried, and it gave a new link: " + base + githubRetryLinkID(env) + "\n\n`linear` asked too: " + base +
              linearLinkID(env) + "\n\n(An older `slack` link, now expired: " + base + slackLinkID(env) + ")"};
}

std::string UITestFixtureData::approvalTimeText(platform::Instant instant) {
  const auto ms = static_cast<qint64>(std::floor(instant.unixSeconds() * 1000.0));
  const auto local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
  // Hour and minute only: a locale whose short time carries seconds (the C locale's does) drops them, as the app's
  // own approval texts do.
  const QLocale locale = QLocale::system();
  QString format = locale.timeFormat(QLocale::ShortFormat);
  format.remove(QStringLiteral(":ss"));
  return locale.toString(local.time(), format).toStdString();
}

std::optional<UITestFixtureData::ApprovalAnswer> UITestFixtureData::approvalResponse(const FixtureEnv& env, 
    std::string_view method, std::string_view path, const std::map<std::string, std::string>& form,
    platform::Instant now) {
  // At most three non-empty pieces; the third keeps any further "/".
  std::vector<std::string> pieces;
  // "/a/x/approve" gives "a", "x" and "approve". A trailing slash stays in the third piece, so
  // "/a/x/info/" yields the action "info/", which matches no route and ends in the 404.
  std::string_view rest = path;
  while (!rest.empty() && pieces.size() < 2) {
    const auto slash = rest.find('/');
    const auto piece = rest.substr(0, slash);
    if (!piece.empty()) pieces.emplace_back(piece);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  while (rest.starts_with('/')) rest.remove_prefix(1);
  if (!rest.empty()) pieces.emplace_back(rest);
  // No value means that the path is not an approval path at all, unlike the 404 below, which is
  // for a live link with an unknown method or action.
  if (pieces.size() != 3 || pieces[0] != "a") return std::nullopt;

  const auto& id = pieces[1];
  std::string integration;
  if (id == githubLinkID(env) || id == githubRetryLinkID(env)) {
    integration = "github";
  } else if (id == linearLinkID(env)) {
    integration = "linear";
  } else {
    // The link is checked before the action, so a dead link gives 410 whatever is asked of it.
    return ApprovalAnswer{410, std::string(kExpiredLinkBody)};
  }

  auto& state = approvalState(env);
  // Held to the end of the function, so reading the approval and changing it cannot interleave
  // between two requests.
  std::lock_guard guard(state.lock);
  const auto& action = pieces[2];
  if (method == "GET" && action == "info") {
    // Stays empty when nothing is approved, and the key is sent with that empty text.
    std::string until;
    if (integration == "linear") {
      // Approved until the end of the day in UTC, written as every approval time is: the local hour and minute.
      const double day = std::floor(now.unixSeconds() / 86400.0) * 86400.0;
      // With now at 90000 the day starts at 86400, and the result is 86400 + 86400 - 60 = 172740,
      // which is 23:59 UTC of the same day.
      until = approvalTimeText(platform::Instant::fromUnix(day + 86400.0 - 60.0));
    } else if (state.approvedUntil) {
      until = approvalTimeText(*state.approvedUntil);
    }
    const json::object info{{"vm", fixture::jsonString(env.alphaVMName())},
                            {"integration", fixture::jsonString(integration)},
                            {"team", false},
                            {"method", "web"},
                            {"approvedUntil", fixture::jsonString(until)},
                            {"hasPasskeys", false},
                            {"durations", durationChoices()},
                            {"defaultDuration", "1h"},
                            {"reason", integration == "github" ? "Push the fix branch and open a PR" : ""}};
    return ApprovalAnswer{200, fixture::writeSorted(info)};
  }
  if (method == "POST" && action == "approve") {
    // Counted from the caller's now, not from an approval already held, so approving twice
    // replaces the end and does not add to it.
    const auto until = now.addingSeconds(durationSeconds(form));
    state.approvedUntil = until;
    return ApprovalAnswer{200, fixture::writeSorted(json::object{{"expires_at", fixture::jsonString(wholeSecondDate(until))}})};
  }
  if (method == "POST" && action == "deny") {
    // Denying with no approval held changes nothing and gives the same answer.
    state.approvedUntil.reset();
    return ApprovalAnswer{200, "{}"};
  }
  return ApprovalAnswer{404, std::string(kNoApprovalRouteBody)};
}

// Clears only the approval. The link ids kept by the env stay as they are.
void UITestFixtureData::resetApprovalForTesting(const FixtureEnv& env) {
  auto& state = approvalState(env);
  std::lock_guard guard(state.lock);
  state.approvedUntil.reset();
}

namespace fixturehandoffs {

// The same answer with its body as bytes. A missing answer is passed on as missing.
std::optional<CannedAnswer> approvalResponse(const FixtureEnv& env, std::string_view method, std::string_view path,
                                             const std::map<std::string, std::string>& form, platform::Instant now) {
  auto answer = UITestFixtureData::approvalResponse(env, method, path, form, now);
  if (!answer) return std::nullopt;
  return CannedAnswer{answer->status, fixture::bytes(answer->body)};
}

}  // namespace fixturehandoffs
}  // namespace orvek

/*
 * Reads and writes VM summaries as JSON, turns the service's list answer into summaries, and
 * reduces several accounts' lists to one entry per VM name. shareTargets() yields summaries
 * without account or activity, and scoped() can fill both in. merged() groups entries by name,
 * lets pickEntry() choose one from each group and sorts the winners with sortsBefore(). The
 * hand-written encoder and the described one must stay in step, since one stands in for the other.
 */
#include "AppCore/SharedVMCatalog.h"

#include <QtCore/QCollator>
#include <QtCore/QString>

#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "AppCore/VMEmoji.h"
#include "AppCore/WebURL.h"
#include "Platform/DescribedJson.h"
#include "Platform/Json.h"

namespace orvek {

std::string SharedVMSummary::id() const { return accountID.value_or("legacy") + ":" + vmName; }

// All three conditions must hold, and a missing URL counts the same as an empty one. pickEntry()
// uses this as its first and strongest filter.
bool SharedVMSummary::canReceiveSharedScreenshot() const {
  return status == "running" && hasShellAccess && drevanURL && !drevanURL->empty();
}

std::string SharedVMSummary::displayEmoji() const { return VMEmoji::display(emoji, vmName); }

// Works on a copy and replaces any account it had. The passed activity only fills a gap: a summary
// with time 200 keeps 200 when given 100, and one without a time takes 100.
SharedVMSummary SharedVMSummary::scoped(std::string account, std::optional<platform::Instant> preservingActivity) const {
  SharedVMSummary copy = *this;
  copy.accountID = std::move(account);
  if (!copy.lastActivityAt) copy.lastActivityAt = preservingActivity;
  return copy;
}

// Stored under the member names. Summaries written before a flag existed read it as set.
BOOST_DESCRIBE_STRUCT(SharedVMSummary, (),
                      (vmName, status, drevanURL, emoji, hasShellAccess, isOwn, accountID, lastActivityAt))

namespace {

struct SharedVMSummaryCoding {
  using keys = platform::MemberNameKeys;
  static constexpr std::string_view defaulted[] = {"hasShellAccess", "isOwn"};
};

}  // namespace

void fromJson(const platform::JsonValue& json, SharedVMSummary& out) {
  platform::decodeDescribed<SharedVMSummaryCoding>(json, out);
}

boost::json::value toJson(const SharedVMSummary& s) { return platform::encodeDescribed<SharedVMSummaryCoding>(s); }

std::string encodeSharedVMSummaries(const std::vector<SharedVMSummary>& summaries) {
  // Written straight as text, byte for byte what the described encoding writes with sorted keys (absent members left
  // out): the feed saves thousands of summaries after its cache loads, and building them as JSON values first cost
  // several times the writing. A time that JSON cannot hold goes to the encoder, which refuses it.
  std::string out = "[";
  // An estimate of 160 bytes per summary plus the two brackets, so three summaries reserve 482.
  // Longer text only makes the string grow again.
  out.reserve(summaries.size() * 160 + 2);
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    const SharedVMSummary& s = summaries[i];
    // Gives up the text built so far and encodes the whole list again, so one bad time anywhere
    // decides the outcome for all summaries.
    if (s.lastActivityAt && !std::isfinite(s.lastActivityAt->secondsSinceReference)) {
      platform::JsonWriteOptions options;
      options.sortedKeys = true;
      return platform::encodeJson(summaries, options);
    }
    if (i > 0) out += ',';
    // The leading keys may be absent, so whichever key comes first has to open the object. Without
    // accountID, drevanURL and emoji that is hasShellAccess, which is written for every summary,
    // so the brace is sure to be opened.
    bool first = true;
    auto key = [&](std::string_view name) {
      out += first ? '{' : ',';
      first = false;
      platform::appendJsonStringLiteral(out, name);
      out += ':';
    };
    // The plain strings status and vmName convert to a filled optional here, so they are written
    // even when empty; only a missing optional is skipped.
    auto text = [&](std::string_view name, const std::optional<std::string>& value) {
      if (!value) return;
      key(name);
      platform::appendJsonStringLiteral(out, *value);
    };
    // The keys in byte order.
    text("accountID", s.accountID);
    text("drevanURL", s.drevanURL);
    text("emoji", s.emoji);
    key("hasShellAccess");
    out += s.hasShellAccess ? "true" : "false";
    key("isOwn");
    out += s.isOwn ? "true" : "false";
    // A new member has to be inserted at its sorted place among these calls, and described above
    // as well, or the two encoders would differ.
    if (s.lastActivityAt) {
      key("lastActivityAt");
      out += platform::shortestDoubleText(s.lastActivityAt->secondsSinceReference);
    }
    text("status", s.status);
    text("vmName", s.vmName);
    out += '}';
  }
  out += ']';
  return out;
}

std::vector<SharedVMSummary> decodeSharedVMSummaries(std::string_view json) {
  return platform::decodeJson<std::vector<SharedVMSummary>>(json);
}

void fromJson(const platform::JsonValue& json, SharedVMListResponse::Envelope& out) {
  const auto object = json.object();
  out.vmName = object.required<std::string>("vm_name");
  out.status = object.required<std::string>("status");
  out.drevanURL = object.optional<std::string>("drevan_url");
  out.emoji = object.optional<std::string>("emoji");
  // Clears what a reused object may hold. Afterwards no access object leaves this empty, while an
  // access object without "shell" gives false; shareTargets() treats both as no shell access.
  out.accessShell.reset();
  if (auto access = object.member("access"); access && !access->isNull()) {
    out.accessShell = access->object().value<bool>("shell", false);
  }
}

void fromJson(const platform::JsonValue& json, SharedVMListResponse& out) {
  const auto object = json.object();
  using List = std::vector<SharedVMListResponse::Envelope>;
  out.vms = object.value<List>("vms", {});
  out.teamVMs = object.value<List>("team_vms", {});
  out.sharedVMs = object.value<List>("shared_vms", {});
  out.teamSharedVMs = object.value<List>("team_shared_vms", {});
}

SharedVMListResponse SharedVMListResponse::decode(std::string_view json) {
  return platform::decodeJson<SharedVMListResponse>(json);
}

// The order of the four loops is a precedence, because the first entry for a name wins. A VM dev
// found in both vms and sharedVMs stays an own VM with shell access, whatever the shared envelope
// says.
std::vector<SharedVMSummary> SharedVMListResponse::shareTargets() const {
  std::vector<SharedVMSummary> all;
  auto add = [&all](const Envelope& e, bool shell, bool own) {
    all.push_back(SharedVMSummary{e.vmName, e.status, e.drevanURL, e.emoji, shell, own, std::nullopt, std::nullopt});
  };
  for (const auto& e : vms) add(e, true, true);
  for (const auto& e : teamVMs) add(e, true, false);
  for (const auto& e : sharedVMs) add(e, e.accessShell.value_or(false), false);
  for (const auto& e : teamSharedVMs) add(e, e.accessShell.value_or(false), false);
  std::vector<SharedVMSummary> result;
  std::unordered_set<std::string> seen;
  for (auto& s : all) {
    // The set takes its own copy of the name before the summary is moved away, so the order inside
    // this line matters.
    if (seen.insert(s.vmName).second) result.push_back(std::move(s));
  }
  return result;
}

namespace SharedVMCatalog {

// Narrows the group step by step: entries able to receive a screenshot, then own ones, then the
// preferred account, then the latest activity. The group must not be empty, since the last step
// starts from the first remaining entry; merged() creates a group only together with its first
// entry.
SharedVMSummary pickEntry(const std::vector<SharedVMSummary>& group, const std::optional<std::string>& preferredAccountID) {
  std::vector<const SharedVMSummary*> candidates;
  for (const auto& s : group) {
    if (s.canReceiveSharedScreenshot()) candidates.push_back(&s);
  }
  // If no entry can receive a screenshot, all compete, so a stopped VM still gets its entry.
  if (candidates.empty()) {
    for (const auto& s : group) candidates.push_back(&s);
  }
  std::vector<const SharedVMSummary*> kept;
  for (const auto* s : candidates) {
    if (s->isOwn) kept.push_back(s);
  }
  if (kept.empty()) kept = candidates;

  // The preferred account is looked for only among those left. Its stopped copy therefore loses to
  // a running copy from another account that passes the first filter.
  if (preferredAccountID) {
    for (const auto* s : kept) {
      if (s->accountID == preferredAccountID) return *s;
    }
  }
  // The later time wins (200 over 100) and a time beats none. With no times the smaller account ID
  // wins, a missing one counting as empty. Equal times keep the earlier entry.
  const SharedVMSummary* best = kept.front();
  for (std::size_t i = 1; i < kept.size(); ++i) {
    const SharedVMSummary* s = kept[i];
    bool replace;
    if (best->lastActivityAt && s->lastActivityAt) {
      replace = *s->lastActivityAt > *best->lastActivityAt;
    } else if (!best->lastActivityAt && s->lastActivityAt) {
      replace = true;
    } else if (!best->lastActivityAt && !s->lastActivityAt) {
      replace = s->accountID.value_or("") < best->accountID.value_or("");
    } else {
      replace = false;
    }
    if (replace) best = s;
  }
  return *best;
}

// Latest activity first, then entries without a time. Names decide only between equal times or two
// missing ones, ignoring case. Equal items must give false both ways, as the sort requires.
bool sortsBefore(const SharedVMSummary& a, const SharedVMSummary& b) {
  if (a.lastActivityAt && !b.lastActivityAt) return true;
  if (!a.lastActivityAt && b.lastActivityAt) return false;
  if (a.lastActivityAt && b.lastActivityAt && *a.lastActivityAt != *b.lastActivityAt) {
    return *a.lastActivityAt > *b.lastActivityAt;
  }
  // One collator per thread: a collator prepares itself lazily on first use, so a shared one is not safe to use
  // from several threads at once.
  thread_local const QCollator collator = [] {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  return collator.compare(QString::fromStdString(a.vmName), QString::fromStdString(b.vmName)) < 0;
}

std::vector<SharedVMSummary> merged(const std::vector<std::vector<SharedVMSummary>>& lists,
                                    const std::optional<std::string>& preferredAccountID) {
  // Remembers first-seen order, because the map's iteration order is unspecified. With the stable
  // sort below, names that tie, such as Dev and dev, keep the order in which the lists gave them.
  std::vector<std::string> order;
  std::unordered_map<std::string, std::vector<SharedVMSummary>> groups;
  for (const auto& list : lists) {
    for (const auto& s : list) {
      auto [it, inserted] = groups.try_emplace(s.vmName);
      if (inserted) order.push_back(s.vmName);
      it->second.push_back(s);
    }
  }
  std::vector<SharedVMSummary> chosen;
  chosen.reserve(order.size());
  for (const auto& name : order) chosen.push_back(pickEntry(groups.at(name), preferredAccountID));
  std::stable_sort(chosen.begin(), chosen.end(), sortsBefore);
  return chosen;
}

}  // namespace SharedVMCatalog

namespace DrevanServerName {

std::optional<std::string> of(const std::optional<std::string>& urlText) {
  if (!urlText) return std::nullopt;
  const auto url = WebURL::parse(*urlText);
  if (!url || !url->hasNonEmptyHost()) return std::nullopt;
  if (!url->port) return *url->host;
  const std::string scheme = url->lowerScheme();
  // Other schemes get -1, which matches no real port, so an explicit port stays. With https, 443
  // is dropped and 8443 is kept; with http, 443 is kept.
  const int defaultPort = scheme == "http" ? 80 : scheme == "https" ? 443 : -1;
  if (defaultPort == *url->port) return *url->host;
  return *url->host + ":" + std::to_string(*url->port);
}

}  // namespace DrevanServerName
}  // namespace orvek

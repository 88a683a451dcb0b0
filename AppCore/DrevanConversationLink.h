#pragma once

// Links to agent conversations, which the app opens in its own screens rather than a browser.
//
//   if (auto link = DrevanConversationLink::parse(QUrl("https://box1.vm.orvek.example/c/fix-login")))
//     open(link->vmName, link->slugOrID);                       // "box1", "fix-login"
//   if (auto slug = DrevanConversationLink::relativeSlug(QUrl("/c/fix-login"))) openOnThisVM(*slug);
//
// An absolute link is http or https, on the scheme's own port, on a VM host ("<vm>" or "<vm>.drevan" under the
// first VM host suffix it ends with), with the path "/c/<slug or id>" (empty pieces ignored, query and fragment not
// looked at). A relative link is "/c/" and a slug of ASCII letters, digits, "_" and "-", nothing more.

#include <QtCore/QUrl>

#include <optional>
#include <string>
#include <string_view>

namespace orvek::DrevanConversationLink {

// The host label of the agent that may stand between a VM's name and its host suffix.
inline constexpr std::string_view kAgentHostLabel = "drevan";

struct Parsed {
  std::string vmName;    // lower case, no dots
  std::string slugOrID;  // from the decoded path; never empty
  friend bool operator==(const Parsed&, const Parsed&) = default;
};

std::optional<Parsed> parse(const QUrl& url);
std::optional<std::string> relativeSlug(const QUrl& url);

}  // namespace orvek::DrevanConversationLink

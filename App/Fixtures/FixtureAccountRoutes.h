#pragma once

// What the fixture service keeps (in the backend's env) from the commands that change VMs and the account, so that fixture mode shows what
// a real service would after them: tags added and removed, comments, emojis and sharing changed, VMs copied, names already taken, the account's profile
// with its region, and support messages.
//
//   if (fixtureaccount::nameTaken(env, "fixture-alpha")) ...                 // a canned, created or copied VM
//   fixtureaccount::runVMEditCommand(r, "tag fixture-alpha 'prod' --json");  // answers and returns true
//
// The failure switches "UITest.FailProfile" and "UITest.FailSupport" (settings of the backend) make the profile and
// the support routes answer 500 with a JSON error body, so the app's handling of a failed answer can be exercised.

#include <boost/json/object.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

class FixtureEnv;
struct FixtureRequest;

namespace fixtureaccount {

// Whether any VM of any fixture account already has this name.
bool nameTaken(const FixtureEnv& env, std::string_view name);

// The tags of a VM as the last tag command left them; nothing when no command changed them.
std::optional<std::vector<std::string>> editedTags(const FixtureEnv& env, std::string_view vmName);
// Every VM's kept tags at once (VM name -> its tags), for writing long lists.
std::map<std::string, std::vector<std::string>, std::less<>> allEditedTags(const FixtureEnv& env);
// Applies the kept tag edits to every record of a VM list body ("vms", "team_vms", "shared_vms", "team_shared_vms").
void applyEditedTags(const FixtureEnv& env, boost::json::object& listBody);

// The comment and emoji a VM's last "comment" or "emoji" command left it (an empty comment: none); nothing when no
// command changed it.
std::optional<std::string> editedComment(const FixtureEnv& env, std::string_view vmName);
std::optional<std::string> editedEmoji(const FixtureEnv& env, std::string_view vmName);
// Every VM's kept comment or emoji at once (VM name -> the text), for writing long lists.
std::map<std::string, std::string, std::less<>> allEditedComments(const FixtureEnv& env);
std::map<std::string, std::string, std::less<>> allEditedEmojis(const FixtureEnv& env);

// The reply of "share show <vm> --json": the VM's sharing as its share commands left it (private, port 8000 and no
// links before any), with every key the client decodes; its name and address are that VM's.
std::string shareSettingsJSON(const FixtureEnv& env, std::string_view vmName);

// "tag <vm> <tag>... --json", "tag -d <vm> <tag>... --json", "cp <source> <copy>", "comment <vm> <text>",
// "emoji <vm> <emoji> --json" and the changing "share" commands: keeps the change and answers. False for any other
// command (the caller answers it).
bool runVMEditCommand(FixtureRequest& r, std::string_view command);

// POST "/check-hostname": a name already taken is refused with a message.
void routeCheckHostname(FixtureRequest& r);
// GET "/api/profile", POST "/api/profile/region" and POST "/api/profile/support"; false for other requests.
bool routeProfileAndSupport(FixtureRequest& r);

// Tests: forgets every kept edit.
void resetForTesting(const FixtureEnv& env);

}  // namespace fixtureaccount

}  // namespace orvek

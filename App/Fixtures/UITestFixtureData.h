#pragma once

// Canned data of the fixture backend: the two fixture accounts, their VMs and who may reach which VM, and the
// catalog answers (models, profiles, integrations, plans).

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>

#include "App/Fixtures/FixtureNames.h"

namespace orvek {

// A VM that only exists when "UITest.DrevanURL" names a real agent for it.
inline constexpr std::string_view kRealDrevanVMName = "real-drevan";

namespace UITestFixtureData {

using Account = FixtureOwner;

  // The account of a request, decided only by the exact "Authorization" header ("Bearer <token>" for primary,
  // "Bearer <token>-second" for second); no trimming, no case folding.
  std::optional<Account> account(std::optional<std::string_view> authorization);
  std::string authorizationHeader(Account account);
  std::string email(Account account);

  bool isVMVisible(std::string_view vmName, Account account);
  // The VM list body; with a name, "vms", "shared_vms" and "team_shared_vms" keep only that VM's records.
  std::string vmListJSON(std::optional<std::string_view> only, Account account);
  std::string lastActivityJSON(Account account);
  boost::json::object createdVMRecord(const CreatedVM& vm);
  std::string drevanURL(std::string_view vmName);
  std::string webURL();
  std::optional<std::string> vmName(std::string_view webURL);
  // True exactly once per process while "UITest.FailVMListOnce" is on.
  bool shouldFailVMListOnce();
  // True for the first N calls, N = "UITest.WebSessionFailures" read on first use.
  bool consumeWebSessionFailure();
  std::string emptyHomeDirectoryJSON();

  // Catalog answers: the agent's model list (a bare array), the fixed agent-profiles text, the service's
  // integrations and tags, and the billing plan ("UITest.TeamPlan" picks the team plan, read at every call).
  std::string modelsJSON();
  std::string_view profilesText();
  std::string integrationsJSON();
  std::string billingPlanJSON();

  // Conversation records: the object every agent route returns for a conversation, built from the fixed tables
  // and the stores that routes change while the app runs.
  boost::json::object conversationRecord(std::string_view conversationID);
  bool isWorking(std::string_view conversationID);
  // The running background jobs of a conversation; start times count back from `now`, the time of the request.
  boost::json::array backgroundJobs(std::string_view conversationID, platform::Instant now);
  bool isArchived(std::string_view conversationID);
  void setArchived(std::string_view conversationID, bool archived);
  double conversationOrdinal(std::string_view conversationID);
  std::vector<std::string> conversationTags(std::string_view conversationID);
  void setConversationTags(std::vector<std::string> tags, std::string_view conversationID);
  std::optional<std::string> slugOverride(std::string_view conversationID);
  void setSlugOverride(std::string slug, std::string_view conversationID);
  // Conversations with an answer in progress, and drafts created through the server's draft request.
  void setWorking(std::string_view conversationID, bool working);
  void setServerDraft(std::string_view conversationID, bool draft);
  // The conversation ids of a VM with their archived flags, in list order (alpha and beta only).
  std::vector<std::pair<std::string, bool>> conversationsOfVM(std::string_view vmName);

  // The VM name the "ls" command of a request names, if any (first non-flag word after "ls").
  std::optional<std::string> vmNameOfListCommand(std::string_view command);
}  // namespace UITestFixtureData

}  // namespace orvek

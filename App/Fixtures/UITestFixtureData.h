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

class UITestFixtureData {
 public:
  using Account = fixture::FixtureAccount;
  using CreatedVM = fixture::CreatedVM;

  // The account of a request, decided only by the exact "Authorization" header ("Bearer <token>" for primary,
  // "Bearer <token>-second" for second); no trimming, no case folding.
  static std::optional<Account> account(std::optional<std::string_view> authorization);
  static std::string authorizationHeader(Account account);
  static std::string email(Account account);

  static bool isVMVisible(std::string_view vmName, Account account);
  // The VM list body; with a name, "vms", "shared_vms" and "team_shared_vms" keep only that VM's records.
  static std::string vmListJSON(std::optional<std::string_view> only, Account account);
  static std::string lastActivityJSON(Account account);
  static boost::json::object createdVMRecord(const CreatedVM& vm);
  static std::string drevanURL(std::string_view vmName);
  static std::string webURL();
  static std::optional<std::string> vmName(std::string_view webURL);
  // True exactly once per process while "UITest.FailVMListOnce" is on.
  static bool shouldFailVMListOnce();
  // True for the first N calls, N = "UITest.WebSessionFailures" read on first use.
  static bool consumeWebSessionFailure();
  static std::string emptyHomeDirectoryJSON();

  // Catalog answers: the agent's model list (a bare array), the fixed agent-profiles text, the service's
  // integrations and tags, and the billing plan ("UITest.TeamPlan" picks the team plan, read at every call).
  static std::string modelsJSON();
  static std::string_view profilesText();
  static std::string integrationsJSON();
  static std::string billingPlanJSON();

  // Conversation records: the object every agent route returns for a conversation, built from the fixed tables
  // and the stores that routes change while the app runs.
  static boost::json::object conversationRecord(std::string_view conversationID);
  static bool isWorking(std::string_view conversationID);
  // The running background jobs of a conversation; start times count back from `now`, the time of the request.
  static boost::json::array backgroundJobs(std::string_view conversationID, platform::Instant now);
  static bool isArchived(std::string_view conversationID);
  static void setArchived(std::string_view conversationID, bool archived);
  static double conversationOrdinal(std::string_view conversationID);
  static std::vector<std::string> conversationTags(std::string_view conversationID);
  static void setConversationTags(std::vector<std::string> tags, std::string_view conversationID);
  static std::optional<std::string> slugOverride(std::string_view conversationID);
  static void setSlugOverride(std::string slug, std::string_view conversationID);
  // Conversations with an answer in progress, and drafts created through the server's draft request.
  static void setWorking(std::string_view conversationID, bool working);
  static void setServerDraft(std::string_view conversationID, bool draft);
  // The conversation ids of a VM with their archived flags, in list order (alpha and beta only).
  static std::vector<std::pair<std::string, bool>> conversationsOfVM(std::string_view vmName);

  // The VM name the "ls" command of a request names, if any (first non-flag word after "ls").
  static std::optional<std::string> vmNameOfListCommand(std::string_view command);
};

}  // namespace orvek

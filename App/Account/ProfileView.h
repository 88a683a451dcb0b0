#pragma once

// The account sheet: the profile (e-mail, region, VMs), withdrawing voice consent, and the danger zone.
//
// Danger zone: while the profile lists VMs it offers "Delete My VMs First…" ("profile-delete-vms"), which pushes the
// VM deletion page over those VMs onto the sheet: the bar then shows the page's title (its accessible name) and a
// back control ("profile-back", or Escape), and the profile is loaded again when the page goes; with no VM it offers
// "Delete Account…" ("profile-delete-account"). Deleting the account asks the user to type the account's e-mail
// address first, and sends only that address.

#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/ServiceRecords.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

class QKeyEvent;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace platform {
class UserDefaults;
}

namespace orvek {

class ProfileModel {
 public:
  static constexpr const char* kVoiceConsentKey = "voice.openai.consentGranted";
  // What a failure shows; its details go to the log.
  static constexpr const char* kLoadFailedText = "Couldn\u2019t load your profile.";
  static constexpr const char* kRegionFailedText = "Couldn\u2019t change the region; the previous one still applies.";
  static constexpr const char* kDeleteFailedText = "Couldn\u2019t delete the account. Try again in a moment.";

  // Makes the VM deletion page over these VMs, a child of `parent`; the page calls `back` to leave.
  using MakeDeleteVMsPage =
      std::function<QWidget*(std::vector<ProfileBox> boxes, QWidget* parent, std::function<void()> back)>;

  ProfileModel(APIClient api, platform::UserDefaults& defaults);
  ~ProfileModel();
  ProfileModel(const ProfileModel&) = delete;
  ProfileModel& operator=(const ProfileModel&) = delete;

  platform::Observed<std::optional<ProfileInfo>> profile;
  platform::Observed<bool> loading{false};
  platform::Observed<std::optional<std::string>> loadError;
  platform::Observed<bool> changingRegion{false};
  platform::Observed<std::optional<std::string>> regionError;
  platform::Observed<bool> voiceConsentGranted{false};
  platform::Observed<bool> deleting{false};
  platform::Observed<std::optional<std::string>> deleteError;
  platform::Observed<std::optional<DeleteAccountResult>> deleted;

  const APIClient& api() const { return api_; }

  // Loads the profile (GET /api/profile); a later load supersedes an earlier one. Never throws (one still
  // running when the model goes ends with CancellationError).
  QCoro::Task<void> load();
  // Changes the region and shows the new one. Never throws (one still
  // running when the model goes ends with CancellationError).
  QCoro::Task<void> setRegion(std::string code);
  // Writes false under the voice-consent key; the next voice screen asks again.
  void revokeVoiceConsent();

  // The VMs the profile lists (none without a list).
  std::vector<ProfileBox> boxes() const;
  // True while the profile lists at least one VM: the danger zone then offers deleting the VMs first.
  bool offersDeleteVMsFirst() const { return !boxes().empty(); }
  // Whether the typed text confirms the deletion: it equals the account's e-mail, ignoring surrounding blanks and
  // letter case.
  bool confirmsDeletion(const std::string& typed) const;
  // Deletes the account after a matching confirmation; records the result or the error. Never throws (one still
  // running when the model goes ends with CancellationError).
  QCoro::Task<void> deleteAccount(std::string typedEmail, std::optional<std::string> reason);

 private:
  APIClient api_;
  platform::UserDefaults& defaults_;
  std::uint64_t loadGeneration_ = 0;
  platform::TaskScope tasks_;  // last: ends first
};

class ProfileView : public QDialog {
  Q_OBJECT

 public:
  ProfileView(APIClient api, platform::UserDefaults& defaults, QWidget* parent = nullptr);

  ProfileModel& model() { return model_; }
  // How the VM deletion page is made (it belongs to its own feature).
  void setDeleteVMsPage(ProfileModel::MakeDeleteVMsPage make) { makeDeleteVMsPage_ = std::move(make); }
  // The page pushed over the profile, if any.
  QWidget* pushedPage() const { return pushed_; }
  // Leaves the pushed page and loads the profile again.
  void popPage();
  // Called once the account was deleted.
  void setOnAccountDeleted(std::function<void(const DeleteAccountResult&)> fn) { onAccountDeleted_ = std::move(fn); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void openDeleteVMs();
  void openDeleteAccount();

  ProfileModel model_;
  ProfileModel::MakeDeleteVMsPage makeDeleteVMsPage_;
  QStackedWidget* pages_ = nullptr;
  QLabel* title_ = nullptr;
  QPushButton* back_ = nullptr;
  QWidget* pushed_ = nullptr;
  std::function<void(const DeleteAccountResult&)> onAccountDeleted_;
};

}  // namespace orvek

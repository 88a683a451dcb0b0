#pragma once

// The help and feedback sheet: a message to the support team with up to ten images (7 MiB together), the other ways
// to reach the maker and its legal documents.
//
//   auto model = std::make_shared<HelpFeedbackModel>(api, services.scheduler());  // the account's client, the clock
//   model->subject.set("Crash"); model->messageBody.set("It crashed.\n");
//   model->send();                                              // multipart POST /api/profile/support
//   auto* sheet = new HelpFeedbackView(model, parentWindow);    // window-modal dialog
//
// The four fixed addresses are build settings: the information-dictionary keys "CommunityInviteURL",
// "PrivacyPolicyURL", "TermsOfServiceURL" and "SupportEmail" (compile definitions ORVEK_COMMUNITY_INVITE_URL,
// ORVEK_PRIVACY_POLICY_URL, ORVEK_TERMS_OF_SERVICE_URL and ORVEK_SUPPORT_EMAIL override the defaults).

#include <QtCore/QByteArray>
#include <QtCore/QUrl>
#include <QtCore/QUuid>
#include <QtWidgets/QDialog>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "App/Networking/API/ServiceRecords.h"
#include "App/Composer/ImageAttachment.h"
#include "Platform/Cancellation.h"
#include "Platform/Instant.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace platform {
class Scheduler;
}

class QLabel;
namespace orvek {
class LineField;
}  // namespace orvek
class QPlainTextEdit;
class QPushButton;
class QHBoxLayout;
class QWidget;

namespace orvek {

class APIClient;

struct HelpFeedbackAddresses {
  QUrl communityInvite;
  QUrl privacyPolicy;
  QUrl termsOfService;
  std::string supportEmail;
  // "mailto:" + the address; empty when that is no valid URL.
  QUrl supportMailto() const;

  // The build's addresses, made once per process.
  static const HelpFeedbackAddresses& build();
};

class HelpFeedbackModel {
 public:
  static constexpr std::size_t maxAttachments = 10;
  static constexpr std::int64_t maxTotalBytes = 7'340'032;
  static constexpr std::int64_t keepAsIsLimit = 1'000'000;
  static constexpr double closeDelaySeconds = 1.0;
  static constexpr const char* unreadableImageText = "Couldn't read that as an image.";
  static constexpr const char* sendFailedText = "Your message couldn\u2019t be sent. Press Send to try again.";
  static constexpr const char* defaultFooter = "We'd love to hear from you! We read every message. Screenshots help.";

  // Sends the message (subject, body, images); throws on failure.
  using Sender = std::function<QCoro::Task<void>(std::string, std::string, std::vector<SupportImage>)>;

  // `clock` stamps the time a message was sent.
  HelpFeedbackModel(std::shared_ptr<const APIClient> api, platform::Scheduler& clock);
  HelpFeedbackModel(Sender sender, platform::Scheduler& clock);
  ~HelpFeedbackModel();
  HelpFeedbackModel(const HelpFeedbackModel&) = delete;
  HelpFeedbackModel& operator=(const HelpFeedbackModel&) = delete;

  platform::Observed<std::string> subject;
  platform::Observed<std::string> messageBody;
  platform::Observed<bool> sending{false};
  platform::Observed<std::optional<std::string>> error;
  platform::Observed<std::optional<platform::Instant>> sentAt;
  platform::Observed<std::vector<ImageAttachment>> attachments;
  platform::Observed<int> loadingImages{0};

  // Called when the sheet is to close (after a successful send, or Cancel).
  std::function<void()> onDismiss;

  std::optional<std::string> attachmentProblem() const;
  bool canSend() const;
  // The footer of the first section and whether it is the problem (shown in red).
  std::pair<std::string, bool> footer() const;

  platform::TaskHandle<void> send();
  // Converts the payloads off the main thread and appends the readable ones.
  platform::TaskHandle<void> addImages(std::vector<QByteArray> payloads);
  // A drop: refused (false) while sending; otherwise its images are added.
  bool drop(std::vector<QByteArray> payloads);
  void remove(const QUuid& id);
  // Cancel: closes at once unless a send runs.
  void cancel();

  // What a failed send shows: the service's refusal when it is one plain sentence, else sendFailedText.
  static std::string sendFailureText(const std::exception_ptr& error);

  // The byte count as a file-size text ("7.3 MB", "532 KB", "12 bytes").
  static std::string formatByteCount(std::int64_t bytes);

 private:
  QCoro::Task<void> sendBody();
  QCoro::Task<void> addImagesBody(std::vector<QByteArray> payloads);
  void close();

  Sender sender_;
  platform::Scheduler& clock_;
  platform::TaskScope tasks_;  // last: ends first
};

class HelpFeedbackView : public QDialog {
  Q_OBJECT
 public:
  explicit HelpFeedbackView(std::shared_ptr<HelpFeedbackModel> model, QWidget* parent = nullptr);
  ~HelpFeedbackView() override;

  const std::shared_ptr<HelpFeedbackModel>& model() const { return model_; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void reject() override;
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  void paste();
  void pickPhotos();

  std::shared_ptr<HelpFeedbackModel> model_;
  LineField* subject_ = nullptr;
  QPlainTextEdit* message_ = nullptr;
  QLabel* footer_ = nullptr;
  QWidget* imageRow_ = nullptr;
  QHBoxLayout* images_ = nullptr;
  QWidget* pickRow_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* sent_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* send_ = nullptr;
  QWidget* sendingIndicator_ = nullptr;
};

}  // namespace orvek

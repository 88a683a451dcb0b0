#pragma once

// The AI-provider consent screen: shown in place of a window's content until the user allows conversations to be
// processed by the AI provider; "Allow" calls the owner's allow action (which stores "chat.ai.consentGranted").

#include <QtWidgets/QWidget>

#include <functional>
#include <string>

namespace orvek {

class ChatConsentModel {
 public:
  explicit ChatConsentModel(std::function<void()> onAllow) : onAllow_(std::move(onAllow)) {}

  static constexpr const char* kTitle = "Allow AI Processing";
  static constexpr const char* kBody =
      "Drevan, the coding agent on your VMs, works with a third-party AI provider. To answer you, your messages and "
      "the files, command output and images the agent works with are sent to that provider.\n\n"
      "Nothing is sent until you allow it here.";
  static constexpr const char* kAllowTitle = "Allow";

  // The user allowed: calls the allow action once, however often it is pressed.
  void allow();
  bool allowed() const { return allowed_; }

 private:
  std::function<void()> onAllow_;
  bool allowed_ = false;
};

class ChatConsentView : public QWidget {
  Q_OBJECT

 public:
  explicit ChatConsentView(std::function<void()> onAllow, QWidget* parent = nullptr);
  ChatConsentModel& model() { return model_; }

 private:
  ChatConsentModel model_;
};

}  // namespace orvek

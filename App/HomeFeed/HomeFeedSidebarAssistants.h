#pragma once

// The sidebar's ways to the voice assistant: the assistant cards above the feed ("home-assistant-" + conversation
// id, one per pinned assistant conversation, hidden while the search has text; a click opens the conversation like
// a sidebar row, and the card of the opened conversation is tinted) and the voice screen, presented while the feed
// has a voice provider. Voice sessions belong to a later part of the app: the screen is a plain page naming the
// account and its VMs ("home-voice-screen"), or saying that the account is unavailable
// ("home-voice-account-unavailable"). Closing it ends the voice start.

#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <string>
#include <vector>

#include "App/HomeFeed/HomeFeedModel.h"

class QVBoxLayout;

namespace orvek {

class HomeFeedSidebarAssistants : public QWidget {
  Q_OBJECT

 public:
  explicit HomeFeedSidebarAssistants(HomeFeedModel& model, QWidget* parent = nullptr);

  // The cards shown, in order (their frames).
  std::vector<QWidget*> cards() const;

 private:
  void render();

  HomeFeedModel& model_;
  QVBoxLayout* column_;
  std::string shownKey_;
};

class HomeFeedVoiceScreen : public QDialog {
  Q_OBJECT

 public:
  HomeFeedVoiceScreen(const HomeFeedModel::VoiceScreenValues& values, QWidget* parent = nullptr);
};

}  // namespace orvek

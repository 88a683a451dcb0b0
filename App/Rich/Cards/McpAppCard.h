#pragma once

// The transcript card of a tool message that carries an MCP app: a header naming the app, then the app's session
// framed (its phase, the web view at the session's height, the consent bar), or one line saying why there is none.
// The card owns no web view: the session keeps it while the transcript rebuilds its rows, and the card moves it
// between its inline slot and the full-screen sheet as the display mode says.
//
//   auto* card = new McpAppCard(message, McpAppCardHost{&sessions, drevanURL, api, invalidateRowSize}, parent);
//
// Main thread only.

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ChatModel/MessageSnapshot.h"
#include "Platform/TaskScope.h"

class QDialog;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvek {

class APIClient;
class McpAppSession;
class McpAppSessions;

struct McpAppCardHost {
  McpAppSessions* sessions = nullptr;
  std::optional<std::string> drevanURL;
  std::shared_ptr<APIClient> api;
  // Drops the cached size of the card's row before its height changes.
  std::function<void()> invalidateRowSize;
};

class McpAppCard : public QWidget {
  Q_OBJECT

 public:
  McpAppCard(const MessageSnapshot& message, McpAppCardHost host, QWidget* parent = nullptr);
  ~McpAppCard() override;

  // The card's session; none when the record is unreadable or the agent is not connected.
  const std::shared_ptr<McpAppSession>& session() const { return session_; }

 private:
  std::shared_ptr<McpAppSession> session_;
};

// The frame around a session: phase view, consent bar, the sheet while full screen.
class McpAppFrame : public QWidget {
  Q_OBJECT

 public:
  McpAppFrame(std::shared_ptr<McpAppSession> session, std::function<void()> invalidateRowSize, QWidget* parent);
  ~McpAppFrame() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  void syncAppearance();
  void syncFullScreen();

  std::shared_ptr<McpAppSession> session_;
  QWidget* loading_ = nullptr;
  QWidget* failed_ = nullptr;
  QLabel* failedText_ = nullptr;
  QLabel* failedResult_ = nullptr;
  QWidget* placeholder_ = nullptr;
  QWidget* slot_ = nullptr;
  QWidget* consentBar_ = nullptr;
  QDialog* sheet_ = nullptr;
  QWidget* sheetSlot_ = nullptr;
  QWidget* sheetConsent_ = nullptr;
  platform::TaskScope tasks_;
};

// Puts the session's web view into `container` when the session's display mode is `fullscreen` as given.
void attachMcpAppWebView(McpAppSession& session, QWidget* container, bool fullscreen);

// The consent question of a session: "<app> asks to open:" or "… to save:", the detail, Cancel and Open or Save
// (disabled until the question is armed).
QWidget* makeMcpAppConsentBar(std::shared_ptr<McpAppSession> session, QWidget* parent);

}  // namespace orvek

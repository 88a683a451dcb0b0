#pragma once

// The warning and error rows of a transcript: an orange card with the warning, a red card with the error and, for
// errors the agent can retry, a Retry button that asks the agent to run the turn again.
//
//   auto* warning = new WarningRow(message);
//   auto* error = new ErrorRow(message, host);     // host: agent URL, client, scheduler

#include <QtWidgets/QWidget>

#include "App/Transcript/TranscriptCardModels.h"

class QLabel;
class QPushButton;

namespace orvek {

class WarningRow : public QWidget {
  Q_OBJECT

 public:
  explicit WarningRow(const MessageSnapshot& message, QWidget* parent = nullptr);
  QString warningText() const;

 private:
  QLabel* text_;
};

class ErrorRow : public QWidget {
  Q_OBJECT

 public:
  ErrorRow(const MessageSnapshot& message, TranscriptCardHost host, QWidget* parent = nullptr);

  ErrorRetryModel& model() { return model_; }
  QString errorText() const;
  // Null when the error cannot be retried.
  QPushButton* retryButton() const { return retry_; }
  void retry() { model_.retry(); }

 private:
  void render();

  MessageSnapshot message_;
  TranscriptCardHost host_;
  ErrorRetryModel model_;
  QLabel* text_;
  QPushButton* retry_ = nullptr;
  QLabel* retryError_ = nullptr;
};

}  // namespace orvek

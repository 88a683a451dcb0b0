#pragma once

// The object the isolated world of a rich web view talks to over its web channel. Only the isolated world holds
// the channel; page scripts reach the host through the bridge's DOM events, which carry plain text.

#include <QtCore/QObject>
#include <QtCore/QString>

namespace orvek {

class RichWebBridge : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 public Q_SLOTS:
  void post(const QString& text) { Q_EMIT posted(text); }
  void press() { Q_EMIT pressed(); }
  void height(double value) { Q_EMIT heightReported(value); }

 Q_SIGNALS:
  void posted(const QString& text);
  void pressed();
  void heightReported(double value);
};

}  // namespace orvek

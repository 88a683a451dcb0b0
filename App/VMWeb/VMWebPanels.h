#pragma once

// The JavaScript panels of a VM web page: alert, confirm and prompt, each modal to the pane's window (not the whole
// application), titled with the page's origin so the user sees which site asks, and showing the page's text as
// plain text. Each returns once the user answered.

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

class QWidget;

namespace orvek::VMWebPanels {

// "https://host" or "https://host:port": the origin a panel names.
QString originText(const QUrl& origin);

void alert(QWidget* parent, const QUrl& origin, const QString& message);
// True when "OK" ended it.
bool confirm(QWidget* parent, const QUrl& origin, const QString& message);
// The field's text when "OK" ended it, none otherwise (also when the field holds text).
std::optional<QString> prompt(QWidget* parent, const QUrl& origin, const QString& message, const QString& defaultText);

}  // namespace orvek::VMWebPanels

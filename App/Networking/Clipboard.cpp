#include "App/Networking/Clipboard.h"

#include <QtGui/QClipboard>
#include <QtCore/QMimeData>
#include <QtGui/QGuiApplication>

#include <functional>
#include <utility>

#include "Platform/MainQueue.h"

namespace orvek {

namespace {

// Posts one clipboard write to the main queue; its items run one at a time in posting order.
void enqueueWrite(std::function<void(QClipboard&)> write) {
  platform::postToMain([write = std::move(write)] {
    // Without a GUI application (a command-line tool, a core test) there is no clipboard to write to.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    clipboard->clear();
    write(*clipboard);
  });
}

}  // namespace

void copyToClipboard(std::string text) {
  enqueueWrite([text = QString::fromStdString(text)](QClipboard& clipboard) { clipboard.setText(text); });
}

void copyObjectToClipboard(QImage image) {
  enqueueWrite([image = std::move(image)](QClipboard& clipboard) { clipboard.setImage(image); });
}

void clearClipboard() {
  enqueueWrite([](QClipboard&) {});
}

namespace {

const QMimeData* clipboardData() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
  QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard ? clipboard->mimeData() : nullptr;
}

}  // namespace

std::optional<std::string> clipboardText() {
  platform::assertMainThread();
  const QMimeData* data = clipboardData();
  if (!data || !data->hasText()) return std::nullopt;
  return data->text().toStdString();
}

std::optional<QImage> clipboardImage() {
  platform::assertMainThread();
  const QMimeData* data = clipboardData();
  if (!data || !data->hasImage()) return std::nullopt;
  QImage image = qvariant_cast<QImage>(data->imageData());
  if (image.isNull()) return std::nullopt;
  return image;
}

}  // namespace orvek

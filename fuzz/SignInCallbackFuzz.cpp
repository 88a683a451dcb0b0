// Sign-in callback input: any URL a browser or a second launch hands over, any stored pending record, and any
// launch arguments give parameters or nothing, never a crash.

#include <QtCore/QByteArray>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include "App/SignIn/AuthManager.h"
#include "App/SignIn/SingleInstance.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvekfuzz::text(data, size);
  const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
  (void)orvek::AuthManager::parseCallback(QUrl::fromEncoded(bytes));
  (void)orvek::AuthManager::parseCallback(QUrl(QString::fromUtf8(bytes), QUrl::TolerantMode));
  (void)orvek::AuthManager::PendingStateRecord::decode(std::string(text));
  (void)orvek::SingleInstance::urlsFromArguments(QString::fromUtf8(bytes).split('\n'));
  return 0;
}

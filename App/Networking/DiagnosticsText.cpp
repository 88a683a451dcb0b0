/*
 * Cuts text at grapheme boundaries and converts UUIDs to and from one fixed text form.
 */
#include "App/Networking/DiagnosticsText.h"

#include <QtCore/QString>

#include "Platform/Text.h"

namespace orvek::diagnostics {

// The result is a view into the caller's text, not a copy, and a letter followed by its combining
// accent counts as one character.
std::string_view prefixCharacters(std::string_view text, std::size_t count) noexcept {
  std::size_t end = 0;
  for (std::size_t i = 0; i < count && end < text.size(); ++i) end = platform::nextGraphemeBoundary(text, end);
  return text.substr(0, end);
}

std::string uuidText(const QUuid& id) {
  return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

std::optional<QUuid> parseUuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return std::nullopt;
    }
  }
  QUuid id = QUuid::fromString(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
  // QUuid reports a failed parse as a null id, so a null result counts only when the text itself
  // spells the null UUID.
  if (id.isNull() && text != "00000000-0000-0000-0000-000000000000") return std::nullopt;
  return id;
}

}  // namespace orvek::diagnostics

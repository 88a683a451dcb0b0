/*
 * Derives the sign-in fonts from the application's default font by changing size and weight,
 * except the title, which starts from the system's fixed-width font.
 */
#include "App/SignIn/SignInFonts.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>

namespace orvek {

QFont signInFont(SignInFontRole role) {
  QFont font = QGuiApplication::font();
  switch (role) {
    case SignInFontRole::footnote: font.setPointSizeF(10); break;
    case SignInFontRole::subheadline: font.setPointSizeF(11); break;
    case SignInFontRole::headline:
      font.setPointSizeF(13);
      font.setWeight(QFont::DemiBold);
      break;
    case SignInFontRole::title:
      // Replaces the whole font, so size and bold must be set after it.
      font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
      font.setPointSizeF(36);
      font.setBold(true);
      break;
  }
  return font;
}

}  // namespace orvek

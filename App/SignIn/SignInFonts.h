#pragma once

// The font roles the sign-in screen and the account menu use.

#include <QtGui/QFont>

namespace orvek {

enum class SignInFontRole { footnote, subheadline, headline, title };

// footnote, subheadline and headline follow the app's text roles; title is 36 points, bold, monospaced.
QFont signInFont(SignInFontRole role);

}  // namespace orvek

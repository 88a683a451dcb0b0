// Callback input from outside (a browser, a second launch, a stored record) of pathological shape: lines full of
// ':', '?', '&' and bytes that are not UTF-8. Each must parse to nothing, and large ones must still finish.

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include "App/SignIn/AuthManager.h"
#include "App/SignIn/SingleInstance.h"

using namespace orvek;

namespace {

// Runs every parser of callback input over the bytes, as a browser hand-over or a launch would.
struct CallbackInputResults {
  AuthManager::CallbackParameters encoded;
  AuthManager::CallbackParameters tolerant;
  bool recordDecoded = false;
  std::size_t launchURLs = 0;
};

CallbackInputResults parseCallbackInput(const QByteArray& bytes) {
  CallbackInputResults r;
  r.encoded = AuthManager::parseCallback(QUrl::fromEncoded(bytes));
  r.tolerant = AuthManager::parseCallback(QUrl(QString::fromUtf8(bytes), QUrl::TolerantMode));
  r.recordDecoded = AuthManager::PendingStateRecord::decode(bytes.toStdString()).has_value();
  r.launchURLs = SingleInstance::urlsFromArguments(QString::fromUtf8(bytes).split('\n')).size();
  return r;
}

QByteArray repeatedTo(const QByteArray& unit, qsizetype size) {
  QByteArray out;
  while (out.size() < size) out += unit;
  return out;
}

}  // namespace

TEST(SignInCallbackInput, PathologicalInputParsesToNothing) {
  // Two inputs that stalled the fuzzer, then the same shapes grown to the fuzzer's largest input.
  const QByteArray colons = QByteArray::fromBase64(
      "Cj8KCv//Cv8KPwp6/yoK////Cv86Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6"
      "Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojr/Cj8K/wo///8KBAr/Cj8K/yr/Cj8K//8KPwr//wr/Cj8K/yoK////Cv//Cj8K/wo/CtYK"
      "//9d/wr//wo/Cv8KPwrW/wo=");
  const QByteArray separators = QByteArray::fromBase64(
      "Cj8KCv//Cj8mJj8mJiY/JiYmJiY/PyYmJiY/JiY9Jj8/JiYmPyYmJj8mJj0mPyYmJj8mJiYmJj8mJj8/Jib/Cj8K/yoK////Cv//Cj8mJj8m"
      "JiY/JiYmJiY/PyYmJiY/Jj8K/wo///8KBAr/Cj8K/yr/Cj8K//8KPwr/Jj0mPz8mJiY/Jv8K/wo/Cv8mJj8mJj0mPyYmJj8mJiYmJj8mJj8/"
      "JiYmJj8mJj0mPz8mJioK////Cv8mPz8mJj0mPyYmJiYmPyYm/wo/Cv8KPwrWCv//Xf8K/yYmPSY/Jib/Cj8K/wo/Jj8mJgo9Pdb/Cg==");
  ASSERT_EQ(colons.size(), 179);
  ASSERT_EQ(separators.size(), 238);
  constexpr qsizetype kLarge = 65536;
  const std::vector<std::pair<const char*, QByteArray>> inputs = {
      {"colons", colons},
      {"separators", separators},
      {"colons grown", repeatedTo(colons, kLarge)},
      {"separators grown", repeatedTo(separators, kLarge)},
      {"one line of colons", repeatedTo(":", kLarge)},
      {"one line of separators", repeatedTo("?&=&", kLarge)},
      {"app scheme with empty items", "orvek-app://auth?" + repeatedTo("&", kLarge)},
  };
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    const auto r = parseCallbackInput(bytes);
    EXPECT_EQ(r.encoded, AuthManager::CallbackParameters{});
    EXPECT_EQ(r.tolerant, AuthManager::CallbackParameters{});
    EXPECT_FALSE(r.recordDecoded);
    EXPECT_EQ(r.launchURLs, 0u);
  }
}

TEST(SignInCallbackInput, ParametersAfterManyEmptyItemsAreFound) {
  const QByteArray bytes = "orvek-app://auth?" + repeatedTo("&", 65536) + "token=t1&state=s1&token=t2";
  const auto r = parseCallbackInput(bytes);
  const AuthManager::CallbackParameters expected{std::string("t1"), std::string("s1")};
  EXPECT_EQ(r.encoded, expected);
  EXPECT_EQ(r.tolerant, expected);
  EXPECT_EQ(SingleInstance::urlsFromArguments({"orvek", QString::fromUtf8(bytes)}).size(), 1u);
}

/*
 * Checks how an exception becomes a short text and which texts are held back. A plain description
 * passes through, a missing one becomes a fixed fallback, and reply bodies and decoding errors
 * become kUnreadableDataText. Each exception goes through both the pointer form and the form that
 * reads the one being handled, and the two must agree.
 */
#include "Platform/ErrorText.h"
#include "Platform/Json.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Its description is an empty string, not a null pointer, and still counts as having none.
struct Blank : std::exception {
  const char* what() const noexcept override { return ""; }
};

TEST(ErrorTextTest, ShowsTheErrorsOwnDescriptionAndOneFallback) {
  const struct {
    const char* name;
    std::exception_ptr error;
    std::string expected;
  } cases[] = {
      {"a described error", std::make_exception_ptr(std::runtime_error("Server returned status 500")),
       "Server returned status 500"},
      {"an error without a description", std::make_exception_ptr(Blank{}), "unknown error"},
      {"not a std::exception", std::make_exception_ptr(42), "unknown error"},
      {"no error at all", nullptr, "unknown error"},
      // What a reply said is kept for the log: its body, and a decoder's account of it.
      {"a reply's JSON body", std::make_exception_ptr(std::runtime_error("{}")), kUnreadableDataText},
      {"a reply's markup", std::make_exception_ptr(std::runtime_error("<html><b>502</b></html>")), kUnreadableDataText},
      {"several lines", std::make_exception_ptr(std::runtime_error("Traceback:\n  at x")), kUnreadableDataText},
      {"a decoding error",
       std::make_exception_ptr(platform::JsonError(platform::JsonError::Kind::keyNotFound, "path",
                                                   "No value associated with key \"path\".")),
       kUnreadableDataText},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::errorText(c.error), c.expected) << c.name;
    // Rethrowing a null exception_ptr is undefined, so that row is checked through the pointer
    // form only.
    if (!c.error) continue;
    std::string current;
    try {
      std::rethrow_exception(c.error);
    } catch (...) {
      // This takes no argument and reads the exception being handled, so it has to run inside the
      // catch block.
      current = platform::currentErrorText();
    }
    EXPECT_EQ(current, c.expected) << c.name << " (inside the catch block)";
  }
  EXPECT_EQ(platform::errorText(std::logic_error("bad name")), "bad name");
}

// Trimming comes before the one-line check: a trailing newline is accepted, a newline between
// words is not. Text of blanks alone trims to nothing and is refused, as are 201 characters.
TEST(ErrorTextTest, OnlyAPlainOneLineTextPassesAsASentence) {
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"a sentence, trimmed", "  Subject is too long.\n", "Subject is too long."},
      {"JSON", R"({"error":"fixture mode: no route","path":"/api/profile/support"})", std::nullopt},
      {"a JSON array", "[1,2]", std::nullopt},
      {"markup", "<html><body>502 Bad Gateway</body></html>", std::nullopt},
      {"two lines", "first\nsecond", std::nullopt},
      {"empty", " \t ", std::nullopt},
      {"too long", std::string(201, 'a'), std::nullopt},
      {"a bare address", "https://example.com/x", std::nullopt},
      {"a control character", std::string("bad\x01text"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::plainSentence(c.text), c.expected) << c.name;
}

}  // namespace

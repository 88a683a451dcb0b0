/*
 * Covers the two static helpers: one strips blanks from both ends of a profile name, the other
 * turns a caught exception into the one line of text to show.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "App/Conversation/ProfileKnob.h"
#include "DrevanKit/APIError.h"

using namespace orvek;

namespace {

using orvek::ProfileKnob;

// Blanks inside a name stay, as in "deep work", and multi-byte characters at the end must not be
// cut apart.
TEST(ProfileKnob, NamesLoseOnlyTheirBlanks) {
  const std::pair<std::string, std::string> cases[] = {
      {"  ", ""},
      {"  fast  ", "fast"},
      {"\tdeep work\t", "deep work"},
      {"name\n", "name\n"},                        // line breaks are not blanks
      {"\xC2\xA0quiet\xE3\x80\x80", "quiet"},      // no-break and ideographic spaces are
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ProfileKnob::trimmedName(in), out) << in;
}

TEST(ProfileKnob, ErrorTextPrefersTheServersWords) {
  // The status is fixed at 422, so "HTTP 422" in a result shows that neither the message nor the
  // body was used.
  const auto failure = [](std::optional<std::string> message, std::optional<std::string> body) {
    DrevanKit::HTTPFailureDetails details;
    details.statusCode = 422;
    details.serverMessage = std::move(message);
    details.bodySnippet = std::move(body);
    return std::make_exception_ptr(DrevanKit::APIError::httpFailure(std::move(details)));
  };
  EXPECT_EQ(ProfileKnob::errorText(failure(std::string("Name taken"), std::string("{...}"))), "Name taken");
  EXPECT_EQ(ProfileKnob::errorText(failure(std::nullopt, std::string("bad body"))), "bad body");
  // A message that is present but empty does not fall back to the body.
  const auto emptyMessage = failure(std::string(), std::string("bad body"));
  EXPECT_EQ(ProfileKnob::errorText(emptyMessage), "HTTP 422");
  EXPECT_EQ(ProfileKnob::errorText(failure(std::nullopt, std::nullopt)), "HTTP 422");
  EXPECT_EQ(ProfileKnob::errorText(std::make_exception_ptr(DrevanKit::APIError::badStatus(500))),
            "Server returned status 500");
  // An exception from outside the API layer is shown by its own what() text.
  EXPECT_EQ(ProfileKnob::errorText(std::make_exception_ptr(std::runtime_error("offline"))), "offline");
}

}  // namespace

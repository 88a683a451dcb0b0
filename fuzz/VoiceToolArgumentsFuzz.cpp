// The voice tools' reading of a speech model's arguments from arbitrary JSON text: integer coercion, tri-state
// filters, tag lists and text arguments never throw, an integer argument that is a whole JSON number comes back
// unchanged, every answer is JSON that reads back as what it wrote, and the first-sentence summary of any text stays
// valid UTF-8 no longer than the text plus its ellipsis. The documentation tool's URL rule accepts only https pages
// on its host, whose canonical form (what is read) is the index or a page under "/docs/" there and is its own
// canonical form, and a fetched page of any bytes becomes valid UTF-8 text of bounded size.

#include <cstdlib>

#include <boost/json.hpp>

#include <QtCore/QByteArray>

#include "App/VoiceTools/VoiceToolHandlers.h"
#include "Platform/Json.h"
#include "Platform/Text.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace orvek::VoiceToolHandlers;

  const std::string_view host = "docs.orvek.example";
  if (isAllowedDocsURL(text, host)) {
    const std::string lower = platform::lowercased(platform::trimmed(text));
    if (!lower.starts_with("https://") || lower.find_first_of("?#@\\") != std::string::npos) std::abort();
    // What is read is the index or a page under "/docs/" on the host itself, and its own canonical form.
    const auto canonical = canonicalDocsURL(text, host);
    if (!canonical || (*canonical != "https://docs.orvek.example/docs.md" &&
                       !canonical->starts_with("https://docs.orvek.example/docs/"))) {
      std::abort();
    }
    if (canonical->find("//", 8) != std::string::npos || canonicalDocsURL(*canonical, host) != canonical) std::abort();
  }
  const std::string page = docsText(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  if (!platform::isValidUtf8(page) || page.size() > kDocsBodyCap + 40) std::abort();

  if (platform::isValidUtf8(text)) {
    const std::string sentence = firstSentence(text);
    if (!platform::isValidUtf8(sentence)) std::abort();
    if (sentence.size() > text.size() + 3) std::abort();
    (void)containsControlCharacters(text);
  }

  boost::system::error_code ec;
  // Read as the app reads a model's arguments (numbers to the nearest double, not Boost's own approximation).
  const auto parsed = platform::parseJson(text, ec);
  if (ec || !parsed.is_object()) return 0;
  const auto& args = parsed.as_object();
  std::size_t warnings = 0;
  const orvek::VoiceToolLog log{[&](std::string_view, orvek::VoiceLogLevel, std::string) { ++warnings; }};
  for (const auto& [key, value] : args) {
    const std::int64_t got = intArg(args, key, 5, log);
    if (value.is_int64() && got != value.as_int64()) std::abort();
    (void)triFilterArg(&value, orvek::TriFilter::no);
    (void)textArg(args, key);
  }
  if (const auto tags = cleanedTags(args)) {
    for (const auto& tag : *tags) {
      if (tag.empty()) std::abort();
    }
  }
  if (warnings > args.size()) std::abort();

  const std::string encoded = jsonText(args);
  if (encoded != kUnencodableResult) {
    // It reads back as an object of as many members, and its text is what reading it writes again once read (a
    // negative zero is written "-0", which reads as the integer 0).
    const auto back = platform::parseJson(encoded, ec);
    if (ec || !back.is_object() || back.as_object().size() != args.size()) std::abort();
    const std::string again = jsonText(back);
    if (jsonText(platform::parseJson(again, ec)) != again || ec) std::abort();
  }
  return 0;
}

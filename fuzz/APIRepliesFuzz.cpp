// The API client's readers of service and agent replies and its builders of command words and path segments.
//
// For any status and body: every status rule either passes or throws APIError with a text; the restart reply rule
// succeeds only for a 2xx JSON object of texts whose "status" is "restarted"; a body snippet is valid UTF-8 of at
// most 512 bytes. For any value: its quoted shell word has no quote outside the '\'' escapes, its path segment holds
// only unreserved characters and %XX escapes and decodes back to the value, and a valid VM name holds only letters,
// digits and inner hyphens.

#include <QtCore/QByteArray>
#include <QtCore/QUrl>

#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/CommandLine.h"
#include "App/Networking/API/PathSegment.h"
#include "Platform/Json.h"
#include "Platform/Text.h"
#include "fuzz/FuzzSupport.h"

namespace {

using DrevanKit::APIError;
using orvek::APIClient;

// Passes, or throws APIError with a text; any other exception escapes and stops the run.
template <class F>
void expectAPIErrorOrNothing(F&& f) {
  try {
    f();
  } catch (const APIError& e) {
    orvekfuzz::check(!e.errorDescription().empty(), "a status rule gave an empty text");
  }
}

bool isRestarted(int status, std::string_view body) {
  if (status < 200 || status > 299) return false;
  auto parsed = platform::tryParseJson(body);
  if (!parsed || !parsed->is_object()) return false;
  for (const auto& member : parsed->as_object()) {
    if (!member.value().is_string()) return false;
  }
  const auto* state = parsed->as_object().if_contains("status");
  return state != nullptr && state->as_string() == "restarted";
}

void checkQuoted(std::string_view value) {
  const std::string quoted = orvek::CommandLine::quoted(value);
  orvekfuzz::check(quoted.size() >= 2 && quoted.front() == '\'' && quoted.back() == '\'', "quoted word is not quoted");
  // Between the outer quotes, every quote belongs to an '\'' escape.
  const std::string_view inner(quoted.data() + 1, quoted.size() - 2);
  std::string rebuilt;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\'') {
      orvekfuzz::check(inner.substr(i, 4) == "'\\''", "a bare quote inside a quoted word");
      rebuilt.push_back('\'');
      i += 3;
    } else {
      rebuilt.push_back(inner[i]);
    }
  }
  orvekfuzz::check(rebuilt == value, "a quoted word does not give back its value");
}

void checkSegment(std::string_view value) {
  auto segment = orvek::PathSegment::encoded(value);
  if (!segment) {
    orvekfuzz::check(value.empty() || value == "." || value == "..", "a segment was refused without reason");
    return;
  }
  for (char c : *segment) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '%';
    orvekfuzz::check(ok, "a path segment holds a reserved character");
  }
  const QByteArray decoded = QByteArray::fromPercentEncoding(QByteArray::fromStdString(*segment));
  orvekfuzz::check(std::string_view(decoded.constData(), static_cast<std::size_t>(decoded.size())) == value,
                   "a path segment does not decode to its value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvekfuzz::Reader reader(data, size);
  const int status = 100 + (reader.byte() * 2) % 500;
  const std::string_view text = reader.rest();
  const QByteArray body(text.data(), static_cast<qsizetype>(text.size()));
  const auto response = platform::UrlResponse::http(QUrl("https://svc.example/x"), status);

  // The restart rule.
  bool succeeded = true;
  try {
    APIClient::parseRestartReply(status, body);
  } catch (const APIError&) {
    succeeded = false;
  }
  orvekfuzz::check(succeeded == isRestarted(status, text), "restart reply rule disagrees with its definition");

  // The status rules.
  platform::UrlRequest request(QUrl("https://svc.example/x"));
  expectAPIErrorOrNothing([&] { APIClient::validateResponse(response, body, request); });
  expectAPIErrorOrNothing([&] { APIClient::checkUploadResponse(response, body); });
  expectAPIErrorOrNothing([&] { APIClient::checkLiveSessionResponse(response, body, "ctx"); });
  expectAPIErrorOrNothing([&] { APIClient::checkMcpAppResponse(response, body); });
  if (auto snippet = APIClient::bodySnippet(body)) {
    orvekfuzz::check(snippet->size() <= 512 && platform::isValidUtf8(*snippet), "body snippet");
  }

  // Command words and path segments.
  checkQuoted(text);
  checkSegment(text);
  if (orvek::CommandLine::isValidVMName(text)) {
    for (char c : text) {
      orvekfuzz::check((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-',
                       "a VM name holds a character a shell reads specially");
    }
  }
  return 0;
}

/*
 * Turns the agent's JSON into the page of an MCP app, and tool content into files or links to
 * download. Decoding goes through fromJson, which fills the resource; page() then passes its HTML
 * and policy to document, which escapes the policy into a meta element and leaves the placing to
 * inject. Independently, downloads walks a content array and fromContent accepts or drops each
 * element, taking a file's name from its URI through fileName. The functions keep no state between
 * calls.
 */
#include "AppCore/Mcp/McpAppResource.h"

#include "AppCore/Mcp/McpAppDownload.h"

#include <QtCore/QLocale>

#include "Platform/Json.h"
#include "Platform/Text.h"

namespace orvek {

bool McpAppResource::allowsClipboardWrite() const {
  // Indexing yields null for a value that is not an object as well as for a missing key, so no
  // kind test is needed first.
  const McpJSON* value = permissions["clipboardWrite"];
  return value != nullptr && !value->isNull();
}

std::string McpAppResource::page() const { return McpAppPage::document(html, policy); }

McpAppResource McpAppResource::decode(std::string_view json) { return platform::decodeJson<McpAppResource>(json); }

// Fields are assigned one after another, so when a later required field throws, `out` already
// holds the earlier ones.
void fromJson(const platform::JsonValue& json, McpAppResource& out) {
  const auto o = json.object();
  out.uri = o.optional<std::string>("uri").value_or("");
  out.html = o.required<std::string>("html");
  out.csp = o.optional<McpJSON>("csp").value_or(McpJSON(McpJSON::Object{}));
  out.policy = o.required<std::string>("policy");
  out.permissions = o.optional<McpJSON>("permissions").value_or(McpJSON(McpJSON::Object{}));
  // Gets no fallback, so an absent preference stays distinct from false.
  out.prefersBorder = o.optional<bool>("prefersBorder");
}

namespace McpAppPage {

namespace {

bool isBlank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
  // The length test must come first: substr throws when `at` lies past the end.
  return at + word.size() <= text.size() && platform::equalsAsciiCaseInsensitive(text.substr(at, word.size()), word);
}

}  // namespace

// Escaping is one pass over the policy, so the "&" of an inserted entity is not escaped again:
// a&"b becomes a&amp;&quot;b. A bare quote would end the content attribute early.
std::string document(std::string_view html, std::string_view policy) {
  std::string escaped;
  escaped.reserve(policy.size());
  for (char c : policy) {
    if (c == '&') {
      escaped.append("&amp;");
    } else if (c == '"') {
      escaped.append("&quot;");
    } else {
      escaped.push_back(c);
    }
  }
  const std::string element = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escaped + "\">";
  return inject(element, html);
}

// Scans for the doctype step by step; the first mismatch, including anything but blanks between
// "html" and ">", falls back to putting the markup in front.
std::string inject(std::string_view markup, std::string_view html) {
  auto prepended = [&] {
    std::string out;
    out.reserve(markup.size() + html.size());
    out.append(markup);
    out.append(html);
    return out;
  };
  std::size_t i = 0;
  while (i < html.size() && isBlank(html[i])) ++i;
  if (!startsWithNoCase(html, i, "<!doctype")) return prepended();
  i += 9;
  if (i >= html.size() || !isBlank(html[i])) return prepended();
  while (i < html.size() && isBlank(html[i])) ++i;
  if (!startsWithNoCase(html, i, "html")) return prepended();
  i += 4;
  while (i < html.size() && isBlank(html[i])) ++i;
  if (i >= html.size() || html[i] != '>') return prepended();
  std::string out;
  out.reserve(markup.size() + html.size());
  // Here i is the index of ">". For "<!doctype html><p>" that is 14, so the first 15 characters
  // are copied, then the markup, then "<p>".
  out.append(html.substr(0, i + 1));
  out.append(markup);
  out.append(html.substr(i + 1));
  return out;
}

}  // namespace McpAppPage

// ---- Downloads ----

McpAppDownload McpAppDownload::file(std::string name, std::string mimeType, QByteArray data) {
  McpAppDownload d;
  d.kind = Kind::file;
  d.name = std::move(name);
  d.mimeType = std::move(mimeType);
  d.data = std::move(data);
  return d;
}

McpAppDownload McpAppDownload::link(QUrl url) {
  McpAppDownload d;
  d.kind = Kind::link;
  d.url = std::move(url);
  return d;
}

// Keeps the order of the array and silently drops elements that fromContent rejects; a value that
// is not an array gives an empty list.
std::vector<McpAppDownload> McpAppDownload::downloads(const McpJSON& contents) {
  std::vector<McpAppDownload> out;
  if (const auto* array = contents.arrayValue()) {
    for (const auto& element : *array) {
      if (auto d = fromContent(element)) out.push_back(std::move(*d));
    }
  }
  return out;
}

std::optional<McpAppDownload> McpAppDownload::fromContent(const McpJSON& content) {
  const McpJSON* type = content["type"];
  if (type == nullptr || type->stringValue() == nullptr) return std::nullopt;
  const std::string& kind = *type->stringValue();
  if (kind == "resource_link") {
    const McpJSON* uri = content["uri"];
    if (uri == nullptr || uri->stringValue() == nullptr) return std::nullopt;
    const QUrl url(QString::fromStdString(*uri->stringValue()), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    // Only web links pass; a relative reference has no scheme and was turned away above.
    if (scheme != "http" && scheme != "https") return std::nullopt;
    return link(url);
  }
  if (kind == "resource") {
    const McpJSON* resource = content["resource"];
    if (resource == nullptr || !resource->isObject()) return std::nullopt;
    const McpJSON* uri = (*resource)["uri"];
    if (uri == nullptr || uri->stringValue() == nullptr) return std::nullopt;
    QByteArray data;
    const McpJSON* blob = (*resource)["blob"];
    const McpJSON* text = (*resource)["text"];
    // A string blob wins over text. With neither, the result is still a file, with empty data.
    if (blob != nullptr && blob->stringValue() != nullptr) {
      // Without the abort option Qt skips invalid characters and would return altered bytes; here
      // a malformed blob drops the whole element.
      auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*blob->stringValue()),
                                                    QByteArray::AbortOnBase64DecodingErrors);
      if (!decoded) return std::nullopt;
      data = std::move(*decoded);
    } else if (text != nullptr && text->stringValue() != nullptr) {
      data = QByteArray::fromStdString(*text->stringValue());
    }
    const McpJSON* mime = (*resource)["mimeType"];
    return file(fileName(*uri->stringValue()),
                mime != nullptr && mime->stringValue() != nullptr ? *mime->stringValue() : "application/octet-stream",
                std::move(data));
  }
  return std::nullopt;
}

std::string McpAppDownload::fileName(std::string_view uri) {
  const auto slash = uri.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? uri : uri.substr(slash + 1);
  std::string decoded;
  bool ok = true;
  for (std::size_t i = 0; i < last.size(); ++i) {
    if (last[i] != '%') {
      decoded.push_back(last[i]);
      continue;
    }
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // An escape needs two more characters: "%41" passes at i = 0 and gives "A", while "a%4" fails
    // at i = 1.
    if (i + 2 >= last.size()) {
      ok = false;
      break;
    }
    const int hi = hex(last[i + 1]);
    const int lo = hex(last[i + 2]);
    if (hi < 0 || lo < 0) {
      ok = false;
      break;
    }
    decoded.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // UTF-8 is checked only on the finished name, because one character may span several escapes, as
  // in "%C3%A9".
  if (!ok || !platform::isValidUtf8(decoded)) decoded.clear();
  // An escaped slash survives the split above, so "a%2Fb.txt" becomes "a-b.txt".
  for (char& c : decoded) {
    if (c == '/') c = '-';
  }
  return decoded.empty() ? "download" : decoded;
}

std::string McpAppDownload::summary() const {
  if (kind == Kind::link) return url.toString(QUrl::FullyEncoded).toStdString();
  return name + " (" + QLocale().toString(static_cast<qlonglong>(data.size())).toStdString() + " B)";
}

// Compares only the fields that the kind uses; the factories leave the others untouched.
bool operator==(const McpAppDownload& a, const McpAppDownload& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == McpAppDownload::Kind::link) return a.url == b.url;
  return a.name == b.name && a.mimeType == b.mimeType && a.data == b.data;
}

}  // namespace orvek

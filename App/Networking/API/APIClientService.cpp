// The service's own endpoints: VM creation and hostname check, voice credential and usage report, integrations,
// support request, account profile, region, store link and account deletion, the creation stream and log, and VM
// web sessions.

#include "App/Networking/API/APIClient.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

#include "App/Networking/API/MultipartForm.h"

namespace orvek {

namespace {

void appendFormItem(QByteArray& body, std::string_view name, const std::string& value) {
  if (!body.isEmpty()) body.append('&');
  body.append(name.data(), static_cast<qsizetype>(name.size()));
  body.append('=');
  // Everything but the unreserved characters is percent-encoded, "+" included, so a form reader cannot take a plus
  // for a space.
  body.append(QUrl::toPercentEncoding(QString::fromStdString(value)));
}

std::string_view trimmedSpacesAndTabs(std::string_view text) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

QByteArray APIClient::createVMFormBody(const std::string& hostname, const std::string& prompt,
                                       const std::vector<std::string>& tags, bool waitForDrevan) {
  QByteArray body;
  appendFormItem(body, "hostname", hostname);
  if (!prompt.empty()) appendFormItem(body, "prompt", prompt);
  std::string joined;
  for (const auto& tag : tags) {
    const std::string_view trimmed = trimmedSpacesAndTabs(tag);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += ',';
    joined += trimmed;
  }
  if (!joined.empty()) appendFormItem(body, "tags", joined);
  if (waitForDrevan) appendFormItem(body, "wait_for_drevan", "1");
  return body;
}

QByteArray APIClient::supportFormBody(std::string_view boundary, std::string_view subject, std::string_view body,
                                      std::span<const SupportImage> attachments) {
  std::size_t size = boundary.size() * 4 + subject.size() + body.size() + 256;
  for (const auto& image : attachments) size += static_cast<std::size_t>(image.data.size()) + boundary.size() + 160;
  QByteArray out;
  out.reserve(static_cast<qsizetype>(size));
  MultipartForm::appendFormField(out, boundary, "subject", subject);
  MultipartForm::appendFormField(out, boundary, "body", body);
  int number = 0;
  for (const auto& image : attachments) {
    ++number;
    const std::string fileName = "image-" + std::to_string(number) + "." + image.ext;
    MultipartForm::appendFilePart(out, boundary, "attachments", fileName,
                                  image.ext == "png" ? "image/png" : "image/jpeg", image.data);
  }
  MultipartForm::appendClosing(out, boundary);
  return out;
}

std::string APIClient::httpErrorText(const DrevanKit::HTTPFailureDetails& details) {
  std::string text = "HTTP " + std::to_string(details.statusCode);
  if (details.serverMessage && !details.serverMessage->empty()) text += ": " + *details.serverMessage;
  return text;
}

}  // namespace orvek

/*
 * Builds a multipart/form-data body by appending to a byte array the caller owns. Nothing here
 * remembers the boundary, so one string from newBoundary must go to each part, to the closing line
 * and to contentType. Each part opens with its own boundary line and ends with a line end, so
 * parts can be appended in any order; appendClosing comes once, after the last.
 */
#include "App/Networking/API/MultipartForm.h"

#include <QtCore/QUuid>

namespace orvek {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

void appendBoundaryLine(QByteArray& body, std::string_view boundary) {
  MultipartForm::appendUTF8(body, "--");
  MultipartForm::appendUTF8(body, boundary);
  MultipartForm::appendUTF8(body, kLineEnd);
}

// Leaves the header line open after the quoted name: appendFilePart continues it with the file
// name, while appendFormField ends it at once.
void appendDisposition(QByteArray& body, std::string_view name) {
  MultipartForm::appendUTF8(body, "Content-Disposition: form-data; name=\"");
  MultipartForm::appendUTF8(body, MultipartForm::quotedValueText(name));
  MultipartForm::appendUTF8(body, "\"");
}

}  // namespace

std::string MultipartForm::newBoundary() {
  return "Boundary-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

std::string MultipartForm::contentType(std::string_view boundary) {
  return "multipart/form-data; boundary=" + std::string(boundary);
}

std::string MultipartForm::quotedValueText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "%22"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

std::string MultipartForm::headerValueText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Plain char may be signed: without the cast, UTF-8 bytes from 0x80 up could compare as
    // negative, fall below 0x20 and be dropped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    out += c;
  }
  return out;
}

void MultipartForm::appendUTF8(QByteArray& body, std::string_view text) {
  body.append(text.data(), static_cast<qsizetype>(text.size()));
}

void MultipartForm::appendFormField(QByteArray& body, std::string_view boundary, std::string_view name,
                                    std::string_view value) {
  appendBoundaryLine(body, boundary);
  appendDisposition(body, name);
  appendUTF8(body, kLineEnd);
  // The first line end closes the disposition header; this second one makes the empty line that
  // separates headers from the value.
  appendUTF8(body, kLineEnd);
  appendUTF8(body, value);
  appendUTF8(body, kLineEnd);
}

void MultipartForm::appendFilePart(QByteArray& body, std::string_view boundary, std::string_view name,
                                   std::string_view fileName, std::string_view contentType, const QByteArray& bytes) {
  appendBoundaryLine(body, boundary);
  appendDisposition(body, name);
  appendUTF8(body, "; filename=\"");
  appendUTF8(body, quotedValueText(fileName));
  appendUTF8(body, "\"");
  appendUTF8(body, kLineEnd);
  appendUTF8(body, "Content-Type: ");
  appendUTF8(body, headerValueText(contentType));
  appendUTF8(body, kLineEnd);
  appendUTF8(body, kLineEnd);
  body.append(bytes);
  // This line end belongs to the delimiter, not to the file: the next boundary must start on a new
  // line even when the bytes end without one.
  appendUTF8(body, kLineEnd);
}

void MultipartForm::appendClosing(QByteArray& body, std::string_view boundary) {
  appendUTF8(body, "--");
  appendUTF8(body, boundary);
  appendUTF8(body, "--");
  appendUTF8(body, kLineEnd);
}

}  // namespace orvek

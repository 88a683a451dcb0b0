#pragma once

// multipart/form-data bodies: the support request's form and the agent's multipart upload.
//
//   const std::string boundary = orvek::MultipartForm::newBoundary();   // "Boundary-" + a new upper-case UUID
//   QByteArray body;
//   orvek::MultipartForm::appendFormField(body, boundary, "subject", subject);
//   orvek::MultipartForm::appendFilePart(body, boundary, "file", fileName, "image/png", bytes);
//   orvek::MultipartForm::appendClosing(body, boundary);
//   request.setHeader("Content-Type", orvek::MultipartForm::contentType(boundary));
//
// Every line ends in CR LF. Field names, file names and content types come from callers and can hold anything, so
// they are written in a form that cannot end the header line or the quoted value: in a name or file name a double
// quote becomes %22, CR %0D and LF %0A (how browsers write them; other characters, non-ASCII ones included, stay as
// UTF-8); from a content type every control character is dropped. Values and file bytes are written unchanged: a
// part ends only at the boundary, which is a fresh random UUID per body.

#include <string>
#include <string_view>

#include <QtCore/QByteArray>

namespace orvek {

struct MultipartForm {
  MultipartForm() = delete;

  // "Boundary-" followed by a new random UUID in upper-case hexadecimal with hyphens.
  static std::string newBoundary();
  // "multipart/form-data; boundary=" + boundary.
  static std::string contentType(std::string_view boundary);

  // A name or file name as it may stand between double quotes in a part header.
  static std::string quotedValueText(std::string_view text);
  // A content type as it may stand in a part header.
  static std::string headerValueText(std::string_view text);

  // Appends the UTF-8 bytes of a text.
  static void appendUTF8(QByteArray& body, std::string_view text);
  // One text part: the boundary line, `Content-Disposition: form-data; name="<name>"`, an empty line, the value.
  static void appendFormField(QByteArray& body, std::string_view boundary, std::string_view name,
                              std::string_view value);
  // One file part: the boundary line, `Content-Disposition: form-data; name="<name>"; filename="<fileName>"`,
  // `Content-Type: <contentType>`, an empty line, the bytes.
  static void appendFilePart(QByteArray& body, std::string_view boundary, std::string_view name,
                             std::string_view fileName, std::string_view contentType, const QByteArray& bytes);
  // The closing line: "--" + boundary + "--".
  static void appendClosing(QByteArray& body, std::string_view boundary);
};

}  // namespace orvek

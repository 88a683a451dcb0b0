// The bodies the service endpoints send: the VM creation form and the support request's multipart form, with
// hostile file names and content types that must not add headers or parts.

#include <gtest/gtest.h>

#include <QtCore/QUrlQuery>

#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/MultipartForm.h"

using namespace orvek;

namespace {

std::string str(const QByteArray& bytes) { return bytes.toStdString(); }

// Takes the length from the view, so a NUL inside the text is kept.
QByteArray bytes(std::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

// A reader of multipart bodies as a server reads them: the parts between boundary lines, each with its header lines
// and its content.
struct Part {
  std::vector<std::string> headers;
  std::string content;
};

// Strict on purpose: a body that departs from the expected layout gives nullopt instead of a best
// guess, so a stray boundary or trailing bytes fail the test. Boundaries are looked for inside the
// content too, as a server would, so a forged part would be counted.
std::optional<std::vector<Part>> parseMultipart(const std::string& body, const std::string& boundary) {
  const std::string first = "--" + boundary + "\r\n";
  // The CR LF in front of a boundary belongs to the delimiter, so it is not counted as content,
  // while one that the content itself ends with is kept.
  const std::string delimiter = "\r\n--" + boundary;
  if (!body.starts_with(first)) return std::nullopt;
  std::vector<Part> parts;
  std::size_t pos = first.size();
  while (true) {
    const std::size_t end = body.find(delimiter, pos);
    if (end == std::string::npos) return std::nullopt;
    const std::string raw = body.substr(pos, end - pos);
    // Only the first blank line separates headers from content; later ones are part of the
    // content.
    const std::size_t blank = raw.find("\r\n\r\n");
    if (blank == std::string::npos) return std::nullopt;
    Part part;
    std::size_t lineStart = 0;
    while (lineStart < blank) {
      // This search cannot fail, because the blank line found above itself begins with a CR LF,
      // and that is where the last header ends.
      const std::size_t lineEnd = raw.find("\r\n", lineStart);
      part.headers.push_back(raw.substr(lineStart, lineEnd - lineStart));
      lineStart = lineEnd + 2;
    }
    part.content = raw.substr(blank + 4);
    parts.push_back(std::move(part));
    pos = end + delimiter.size();
    // The closing mark must be the last four bytes of the body. Otherwise only a CR LF may follow
    // the boundary, and the next part starts right after it.
    if (body.compare(pos, 4, "--\r\n") == 0 && pos + 4 == body.size()) return parts;
    if (body.compare(pos, 2, "\r\n") != 0) return std::nullopt;
    pos += 2;
  }
}

TEST(ServiceFormsTest, SupportBodyWithoutAttachments) {
  // The fixed boundary "B" lets the whole body be written out. The CR LF inside the message must
  // pass through unchanged.
  const QByteArray body = APIClient::supportFormBody("B", "Help", "It broke\r\nagain", {});
  EXPECT_EQ(str(body),
            "--B\r\nContent-Disposition: form-data; name=\"subject\"\r\n\r\nHelp\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"body\"\r\n\r\nIt broke\r\nagain\r\n"
            "--B--\r\n");
  // An empty subject still writes its part; non-ASCII text is written as UTF-8.
  EXPECT_EQ(str(APIClient::supportFormBody("B", "", "Grüße ✓", {})),
            "--B\r\nContent-Disposition: form-data; name=\"subject\"\r\n\r\n\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"body\"\r\n\r\nGrüße ✓\r\n"
            "--B--\r\n");
}

TEST(ServiceFormsTest, SupportBodyAttachments) {
  // The explicit length of 8 keeps the NUL in the first image. The bytes also hold a CR LF, so
  // they show whether content is written raw.
  const std::vector<SupportImage> images = {
      {bytes(std::string_view("\x89PNG\r\n\x00\x01", 8)), "png"},
      {bytes("jpegbytes"), "jpg"},
      {bytes("heic"), "heic"},
      {bytes("upper"), "PNG"},
  };
  const QByteArray body = APIClient::supportFormBody("Boundary-X", "s", "b", images);
  auto parts = parseMultipart(str(body), "Boundary-X");
  ASSERT_TRUE(parts.has_value()) << str(body);
  // The subject and body parts come first and the four images follow, so image i is part i + 2,
  // while file names count from 1.
  ASSERT_EQ(parts->size(), 6u);
  struct Expected {
    const char* fileName;
    const char* type;
  };
  const Expected expected[] = {
      {"image-1.png", "image/png"}, {"image-2.jpg", "image/jpeg"}, {"image-3.heic", "image/jpeg"},
      {"image-4.PNG", "image/jpeg"}};
  for (std::size_t i = 0; i < 4; ++i) {
    const Part& part = (*parts)[i + 2];
    EXPECT_EQ(part.headers, (std::vector<std::string>{
                                std::string("Content-Disposition: form-data; name=\"attachments\"; filename=\"") +
                                    expected[i].fileName + "\"",
                                std::string("Content-Type: ") + expected[i].type}));
    EXPECT_EQ(bytes(part.content), images[i].data);  // the bytes, unchanged (a NUL and CR LF included)
  }
}

TEST(ServiceFormsTest, HostileNamesCannotAddHeadersOrParts) {
  // Each text tries to leave the quoted file name: by closing the quote, by starting a header line
  // with CR LF or with either character alone, or by writing a complete part with the real
  // boundary.
  const std::string hostileExtensions[] = {
      "png\"; name=\"subject",
      "png\r\nContent-Type: text/html",
      "png\r\n\r\n--Boundary-X\r\nContent-Disposition: form-data; name=\"subject\"\r\n\r\nforged",
      "png\nX-Injected: 1",
      "png\rX: 1",
  };
  for (const auto& ext : hostileExtensions) {
    const std::vector<SupportImage> images = {{bytes("data"), ext}};
    const std::string body = str(APIClient::supportFormBody("Boundary-X", "s", "b", images));
    auto parts = parseMultipart(body, "Boundary-X");
    ASSERT_TRUE(parts.has_value()) << body;
    // Subject, body and one file. A forged part would raise this number, and a forged header would
    // raise the count of two checked below.
    ASSERT_EQ(parts->size(), 3u) << body;
    const Part& file = (*parts)[2];
    ASSERT_EQ(file.headers.size(), 2u) << body;
    EXPECT_TRUE(file.headers[0].starts_with("Content-Disposition: form-data; name=\"attachments\"; filename=\"image-1."));
    // The quoted file name ends at the line's last character: no quote inside it closes it early.
    const std::string& line = file.headers[0];
    // 10 is the length of filename=" including its opening quote, so the search starts at the
    // first character of the name.
    const std::size_t open = line.find("filename=\"") + 10;
    EXPECT_EQ(line.find('"', open), line.size() - 1) << line;
    EXPECT_EQ(file.headers[1], "Content-Type: image/jpeg");
    EXPECT_EQ(file.content, "data");
  }
  // In quoted values the quote, CR and LF are percent-written, while spaces and accented letters
  // stay as they are. Plain header values work differently: control characters are removed, so the
  // two lines in the last check merge into one.
  EXPECT_EQ(MultipartForm::quotedValueText("a\"b\r\nc"), "a%22b%0D%0Ac");
  EXPECT_EQ(MultipartForm::quotedValueText("Fotó 1.png"), "Fotó 1.png");
  EXPECT_EQ(MultipartForm::headerValueText("text/plain\r\nX-Evil: 1\x7f\t"), "text/plainX-Evil: 1");

  // The same holds for a file part with a caller's content type.
  QByteArray body;
  MultipartForm::appendFilePart(body, "Boundary-X", "file", "a\".txt\r\nX: 1", "text/plain\r\n\r\nforged", bytes("x"));
  MultipartForm::appendClosing(body, "Boundary-X");
  auto parts = parseMultipart(str(body), "Boundary-X");
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0].headers, (std::vector<std::string>{
                                     "Content-Disposition: form-data; name=\"file\"; filename=\"a%22.txt%0D%0AX: 1\"",
                                     "Content-Type: text/plainforged"}));
}

TEST(ServiceFormsTest, Boundaries) {
  const std::string a = MultipartForm::newBoundary();
  const std::string b = MultipartForm::newBoundary();
  EXPECT_NE(a, b);
  // 9 characters of prefix and 36 for the rest, the length of a UUID in text form: 32 hexadecimal
  // digits and 4 hyphens.
  ASSERT_EQ(a.size(), 9u + 36u);
  EXPECT_TRUE(a.starts_with("Boundary-"));
  for (char c : a.substr(9)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-') << a;
  EXPECT_EQ(MultipartForm::contentType("Boundary-1"), "multipart/form-data; boundary=Boundary-1");
}

TEST(ServiceFormsTest, CreateVMForm) {
  struct Case {
    const char* name;
    std::string hostname;
    std::string prompt;
    std::vector<std::string> tags;
    bool wait;
    std::vector<std::pair<std::string, std::string>> fields;  // decoded, in order
  };
  // The hostname field is sent even when empty; the other fields appear only when they have
  // something to say. Tags that are all blank count as none, so no empty "tags=" is written.
  const std::vector<Case> cases = {
      {"hostname only", "box1", "", {}, false, {{"hostname", "box1"}}},
      {"empty hostname is still sent", "", "", {}, false, {{"hostname", ""}}},
      {"tags trimmed, blanks dropped", "b", "", {" web ", "", "  ", "api", "\tdb\t"}, false,
       {{"hostname", "b"}, {"tags", "web,api,db"}}},
      {"all-blank tags send no field", "b", "", {" ", "\t"}, false, {{"hostname", "b"}}},
      {"prompt and wait", "b", "fix 1+1 & say=hi", {}, true,
       {{"hostname", "b"}, {"prompt", "fix 1+1 & say=hi"}, {"wait_for_drevan", "1"}}},
      {"hostile hostname stays one field", "a&prompt=x", "", {}, false, {{"hostname", "a&prompt=x"}}},
  };
  for (const auto& c : cases) {
    const QByteArray body = APIClient::createVMFormBody(c.hostname, c.prompt, c.tags, c.wait);
    // A form reader: "+" is a space, and escapes decode.
    std::vector<std::pair<std::string, std::string>> fields;
    // Splitting comes before decoding, so an escaped "&" inside a value does not start a new
    // field.
    for (const QByteArray& item : body.split('&')) {
      const qsizetype eq = item.indexOf('=');
      ASSERT_GE(eq, 0) << c.name;
      // The plus signs are replaced before the escapes are decoded; the other way round, a plus
      // that came from %2B would turn into a space.
      auto decode = [](QByteArray s) { return QByteArray::fromPercentEncoding(s.replace('+', ' ')).toStdString(); };
      fields.emplace_back(decode(item.left(eq)), decode(item.mid(eq + 1)));
    }
    EXPECT_EQ(fields, c.fields) << c.name << ": " << body.toStdString();
  }
  // Checks the raw bytes, since the reader above would accept either "+" or %20 for a space.
  const std::string prompt = str(APIClient::createVMFormBody("b", "a+b c", {}, false));
  EXPECT_EQ(prompt, "hostname=b&prompt=a%2Bb%20c");
}

TEST(ServiceFormsTest, HttpErrorText) {
  DrevanKit::HTTPFailureDetails details;
  // No server message and an empty one give the same short text, so the colon appears only when
  // something follows it.
  details.statusCode = 502;
  EXPECT_EQ(APIClient::httpErrorText(details), "HTTP 502");
  details.serverMessage = "";
  EXPECT_EQ(APIClient::httpErrorText(details), "HTTP 502");
  details.serverMessage = "upstream down";
  EXPECT_EQ(APIClient::httpErrorText(details), "HTTP 502: upstream down");
}

}  // namespace

// Uploads to a loopback agent: the raw form (bytes as the body, the name in the query), the multipart form (one part
// "file" whose header cannot be broken out of), the recording streamed from disk, and the reply rules they share.

#include <gtest/gtest.h>

#include <regex>

#include "APITestSupport.h"
#include "AgentOutcome.h"
#include "Platform/Json.h"
#include "Platform/Net/UrlError.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

using DrevanKit::APIError;
using orvek::APIClient;
using testsupport::HttpReply;
using testsupport::RecordedRequest;

namespace {

using apitest::Items;

class AgentUploadTest : public apitest::APIClientFixture {
 protected:
  testsupport::TempDir dir;
  std::string agent() const { return server.baseUrl(); }

  // Both endpoints start with the same successful reply, so a test can expect one returned path
  // from each upload form. A test that needs another reply routes the same path again.
  void SetUp() override {
    for (const char* path : {"/api/upload/raw", "/api/upload"}) {
      server.route("POST", path, HttpReply::json(200, R"({"path":"/home/u/uploads/f"})"));
    }
  }
};

TEST_F(AgentUploadTest, RawUploadSendsTheBytesAndTheNameInTheQuery) {
  // The length is given because the data starts with a zero byte, where a C string would end: 5
  // bytes, then the 12 of "--Boundary-x", then CR LF make 19. The boundary-like line must pass
  // through untouched.
  const QByteArray bytes("\x00\x01\xff\r\n--Boundary-x\r\n", 19);
  // Each name must come back as the single query item "filename". Unescaped, "x?y=1&filename=z"
  // would split into two items, and the name with CR LF could start a header line of its own.
  const std::vector<std::string> names = {"photo 1.png", "a+b.txt", "../../etc/passwd", "x?y=1&filename=z",
                                          "q\"uote\r\nX-Evil: 1", "-rf", "\xc3\xa9t\xc3\xa9.txt"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run(client.uploadRaw(agent(), name, "image/png", bytes)), "/home/u/uploads/f");
    auto r = server.lastRequest();
    EXPECT_EQ(r->method, "POST");
    EXPECT_EQ(r->path, "/api/upload/raw");
    EXPECT_EQ(r->queryItems(), (Items{{"filename", name}}));
    // Built with an explicit size, so the comparison covers the zero byte and all that follows it.
    EXPECT_EQ(r->body, std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    EXPECT_EQ(r->header("Content-Type"), "image/png");
    EXPECT_EQ(r->header("Authorization"), "Bearer tok");
    EXPECT_FALSE(r->header("X-Evil"));
  }
  // A content type cannot add a header line.
  run(client.uploadRaw(agent(), "f", "text/plain\r\nX-Evil: 1", "x"));
  // CR and LF are dropped and the rest is joined up, so the text stays inside the one header
  // value.
  EXPECT_EQ(server.lastRequest()->header("Content-Type"), "text/plainX-Evil: 1");
  EXPECT_FALSE(server.lastRequest()->header("X-Evil"));
}

TEST_F(AgentUploadTest, MultipartBodyHasOneFilePartWhateverTheNameHolds) {
  // The count of 6 keeps the zero byte and the CR LF after "PNG". The contents also end in CR LF,
  // which must survive next to the CR LF that the form puts before its closing boundary.
  const std::string bytes = std::string("PNG\0\r\n", 6) + "--not-the-boundary\r\n";
  struct Case {
    std::string fileName;
    std::string contentType;
    std::string writtenName;
    std::string writtenType;
  };
  // Names and types are treated differently. In a name, a quote becomes %22, CR %0D and LF %0A, so
  // it cannot end the quoted filename or its line. A type only loses CR and LF and keeps its
  // quotes, as in a/b; q="1". Slashes and dots in a name are sent as they are.
  const std::vector<Case> cases = {
      {"photo.png", "image/png", "photo.png", "image/png"},
      {"my \"best\" shot.png", "image/png", "my %22best%22 shot.png", "image/png"},
      {"a\r\nContent-Type: text/html\r\n\r\nx", "image/png", "a%0D%0AContent-Type: text/html%0D%0A%0D%0Ax",
       "image/png"},
      {"f.txt", "text/plain\r\n\r\ninjected", "f.txt", "text/plaininjected"},
      {"../../x", "a/b; q=\"1\"", "../../x", "a/b; q=\"1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    EXPECT_EQ(run(client.uploadMultipart(agent(), c.fileName, c.contentType,
                                         QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())))),
              "/home/u/uploads/f");
    auto r = server.lastRequest();
    EXPECT_EQ(r->path, "/api/upload");
    EXPECT_FALSE(r->hasQuery);
    // The match results point into this string, so it needs a name and must outlive them; a
    // temporary would not do.
    const std::string type = r->header("Content-Type").value_or("");
    std::smatch m;
    // ASSERT, because the captured boundary is needed to build the expected body. The match covers
    // the whole header value, so nothing may follow the boundary.
    ASSERT_TRUE(std::regex_match(type, m, std::regex("multipart/form-data; boundary=(Boundary-[0-9A-F]{8}-[0-9A-F]{4}-"
                                                     "[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})")))
        << type;
    const std::string boundary = m[1];
    const std::string expected = "--" + boundary + "\r\n" +
                                 "Content-Disposition: form-data; name=\"file\"; filename=\"" + c.writtenName +
                                 "\"\r\n" + "Content-Type: " + c.writtenType + "\r\n\r\n" + bytes + "\r\n--" +
                                 boundary + "--\r\n";
    // Comparing every byte proves that there is one part and that nothing comes before or after
    // it.
    EXPECT_EQ(r->body, expected);
  }
  // A fresh boundary per body.
  run(client.uploadMultipart(agent(), "a", "b", "x"));
  const auto first = server.lastRequest()->header("Content-Type");
  run(client.uploadMultipart(agent(), "a", "b", "x"));
  EXPECT_NE(server.lastRequest()->header("Content-Type"), first);
}

TEST_F(AgentUploadTest, ReplyRulesTable) {
  struct Case {
    int status;
    std::string body;
    std::string outcome;           // of the raw and multipart forms
    std::string recordingOutcome;  // of the recording
  };
  const std::string recording = std::string("server: ") + APIClient::recordingUnsupportedMessage;
  // A 413 status and the error code request_body_too_large give the same text. Other messages are
  // trimmed, and blank ones fall back to the status. Only the recording treats 404 and 405
  // specially: its fixed message replaces even the reply text "Method Not Allowed". 201 counts as
  // success, and extra keys are ignored.
  const std::vector<Case> cases = {
      {200, R"({"path":"/p"})", "ok", "ok"},
      {201, R"({"path":"/p","size":3})", "ok", "ok"},
      {200, R"({"stored":"/p"})", "decode", "decode"},
      {200, "", "decode", "decode"},
      {413, "", "server: This file is larger than Drevan's upload limit.",
       "server: This file is larger than Drevan's upload limit."},
      {400, R"({"error":"request_body_too_large"})", "server: This file is larger than Drevan's upload limit.",
       "server: This file is larger than Drevan's upload limit."},
      {400, R"({"message":"  bad name \n"})", "server: bad name", "server: bad name"},
      {500, "disk full\n", "server: disk full", "server: disk full"},
      {500, " \r\n", "status 500", "status 500"},
      {404, "", "status 404", recording},
      {405, "Method Not Allowed", "server: Method Not Allowed", recording},
      {401, "", "status 401", "status 401"},
  };
  const std::string file = dir.writeFile("rec.mp4", "recording bytes");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    // The recording also goes to the raw endpoint, so this route serves two of the three calls and
    // the next one serves the multipart form.
    server.route("POST", "/api/upload/raw", HttpReply::json(c.status, c.body));
    server.route("POST", "/api/upload", HttpReply::json(c.status, c.body));
    EXPECT_EQ(apitest::outcomeOf([&] { run(client.uploadRaw(agent(), "f", "text/plain", "x")); }), c.outcome);
    EXPECT_EQ(apitest::outcomeOf([&] { run(client.uploadMultipart(agent(), "f", "text/plain", "x")); }), c.outcome);
    EXPECT_EQ(apitest::outcomeOf([&] { run(client.uploadRecording(agent(), "rec.mp4", "video/mp4", file)); }),
              c.recordingOutcome);
  }
  // The recording gets a file that exists, so its "url" outcome can only come from the empty
  // address. The unchanged count shows that nothing was sent for these three addresses.
  const auto before = server.requestCount();
  EXPECT_EQ(apitest::outcomeOf([&] { run(client.uploadRaw("file:///tmp", "f", "t", "x")); }), "url");
  EXPECT_EQ(apitest::outcomeOf([&] { run(client.uploadMultipart("vm:1", "f", "t", "x")); }), "url");
  EXPECT_EQ(apitest::outcomeOf([&] { run(client.uploadRecording("", "f", "t", file)); }), "url");
  EXPECT_EQ(server.requestCount(), before);
}

TEST_F(AgentUploadTest, RecordingIsStreamedFromItsFile) {
  std::string contents(256 * 1024, '\0');
  // Since 7 is odd, each run of 256 bytes holds every byte value once, zero included. For example,
  // i = 37 gives 259, which is stored as 3.
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7);
  const std::string file = dir.writeFile("recording.mp4", contents);
  // The same file is sent under three names, so the last two rows show that the query name comes
  // from the argument and not from the path on disk.
  for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
           {"recording.mp4", "video/mp4"}, {"recording.cursor.json", "application/json"}, {"a b+c.m4a", "audio/mp4"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run(client.uploadRecording(agent(), name, type, file)), "/home/u/uploads/f");
    auto r = server.lastRequest();
    EXPECT_EQ(r->path, "/api/upload/raw");
    EXPECT_EQ(r->queryItems(), (Items{{"filename", name}}));
    EXPECT_EQ(r->header("Content-Type"), type);
    EXPECT_EQ(r->body.size(), contents.size());
    // EXPECT_TRUE on the comparison keeps a failure from printing 256 KiB twice; the size check
    // before it gives the readable hint.
    EXPECT_TRUE(r->body == contents);
  }
}

}  // namespace

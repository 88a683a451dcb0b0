// The network module's side of the wire: which header fields a request carries there, what Qt Network's errors
// become, and that the TLS library under it leaves its state for the end of the process.

#include "Platform/Net/Transport/NetworkWire.h"
#include "Platform/Net/UrlRequest.h"
#include "Platform/Net/UrlSessionInternal.h"
#include "TestSupport/ChildTest.h"

#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QSslSocket>

#include <openssl/crypto.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace platform;

TEST(UrlSessionTest, BearerCredentialGoesOnlyOverHttpsOrToLoopback) {
  struct Case {
    const char* url;
    bool keeps;
  };
  for (const Case& c : {Case{"https://agent.example/api", true}, Case{"http://127.0.0.1:8080/api", true},
                        Case{"http://localhost/api", true}, Case{"http://[::1]:9/api", true},
                        Case{"http://agent.example/api", false}, Case{"http://10.0.0.5/api", false},
                        Case{"http://127.8.0.1/api", true}, Case{"http://LOCALHOST/api", true},
                        Case{"http://localhost.example/api", false}, Case{"ftp://localhost/x", false},
                        Case{"wss://agent.example/ws", true}, Case{"ws://agent.example/ws", false},
                        Case{"ws://127.0.0.1:5/ws", true}}) {
    SCOPED_TRACE(c.url);
    UrlRequest req{QUrl(c.url)};
    req.setHeader("Authorization", "Bearer secret");
    req.setHeader("X-Other", "kept");
    const UrlHeaders wire = urldetail::headersForWire(req);
    EXPECT_EQ(mayCarryBearerToken(req.url), c.keeps);
    EXPECT_EQ(wire.contains("Authorization"), c.keeps);
    EXPECT_EQ(wire.value("X-Other"), "kept");
  }
  UrlRequest basic{QUrl("http://agent.example/")};
  basic.setHeader("Authorization", "Basic abc");
  EXPECT_TRUE(urldetail::headersForWire(basic).contains("Authorization"));

  // Credentials hidden behind a second field, a leading blank, a tab or a list are dropped as well over plain http;
  // other schemes stay.
  struct FieldCase {
    std::vector<std::string> values;
    bool keptOverPlainHttp;
  };
  for (const FieldCase& c : {FieldCase{{"Basic a", "Bearer s"}, false}, FieldCase{{"Bearer s", "Basic a"}, false},
                             FieldCase{{" Bearer s"}, false}, FieldCase{{"\tbearer s"}, false},
                             FieldCase{{"Bearer\ts"}, false}, FieldCase{{"BEARER  s"}, false},
                             FieldCase{{"Basic a, Bearer s"}, false}, FieldCase{{"Basic a,bearer\ts"}, false},
                             FieldCase{{"Basic a", "Digest b"}, true}, FieldCase{{"Bearer"}, true},
                             FieldCase{{"Bearerish s"}, true}}) {
    std::string trace;
    for (const auto& v : c.values) trace += "[" + v + "]";
    SCOPED_TRACE(trace);
    UrlRequest plain{QUrl("http://agent.example/api")};
    UrlRequest secure{QUrl("https://agent.example/api")};
    for (const auto& v : c.values) {
      plain.headers.add("Authorization", v);
      secure.headers.add("Authorization", v);
    }
    EXPECT_EQ(urldetail::headersForWire(plain).contains("Authorization"), c.keptOverPlainHttp);
    EXPECT_EQ(urldetail::wireNetworkRequest(plain, nullptr).hasRawHeader("Authorization"), c.keptOverPlainHttp);
    EXPECT_TRUE(urldetail::headersForWire(secure).contains("Authorization"));
  }
}

// OpenSSL under Qt's TLS does not free its state from an exit handler: a connection thread of Qt's that did TLS
// work may still be freeing its own OpenSSL entries as the process ends, and the two would free them twice. The
// program runs again for this with only the child half below: it registers a check at exit before TLS is first used
// (so the check runs after any exit handler that use registers), makes a network access manager as every request
// does (OpenSSL is not loaded with the program but with the first one), uses TLS and ends; the check asks OpenSSL
// whether it is still usable, which it is not once its exit clean-up has run.
namespace {
constexpr const char* kTlsExitChildVariable = "ORVEK_TLS_EXIT_CHILD";
constexpr const char* kTlsWholeMarker = "the TLS library was still whole at exit";

void reportTheTlsLibraryAtExit() {
  if (OPENSSL_init_crypto(0, nullptr) != 1) {
    std::fprintf(stderr, "the TLS library had freed its state before the process ended\n");
    std::fflush(nullptr);
    _exit(3);
  }
  std::printf("%s\n", kTlsWholeMarker);
  std::fflush(nullptr);
}
}  // namespace

TEST(UrlSessionTls, TheTlsLibraryLeavesItsStateForTheEndOfTheProcess) {
  if (std::getenv(kTlsExitChildVariable)) {
    std::atexit(reportTheTlsLibraryAtExit);
    urldetail::threadNetworkAccessManager();
    ASSERT_TRUE(QSslSocket::supportsSsl());
    return;
  }
  const auto run = testsupport::runTestInChild(
      kTlsExitChildVariable, QStringLiteral("UrlSessionTls.TheTlsLibraryLeavesItsStateForTheEndOfTheProcess"));
  ASSERT_TRUE(run.finished) << "the program did not end";
  EXPECT_TRUE(run.passed()) << run.output;
  EXPECT_NE(run.output.find(kTlsWholeMarker), std::string::npos) << run.output;
}

TEST(UrlError, QtNetworkErrorsMapToUrlErrorCodes) {
  struct Case {
    QNetworkReply::NetworkError error;
    bool sawSslErrors;
    bool hasHttpStatus;
    std::optional<UrlErrorCode> code;
  };
  for (const Case& c : {
           Case{QNetworkReply::NoError, false, true, std::nullopt},
           Case{QNetworkReply::ContentNotFoundError, false, true, std::nullopt},  // a 404 is an answer
           Case{QNetworkReply::InternalServerError, false, true, std::nullopt},
           Case{QNetworkReply::ContentNotFoundError, false, false, UrlErrorCode::badServerResponse},
           Case{QNetworkReply::OperationCanceledError, false, false, UrlErrorCode::cancelled},
           Case{QNetworkReply::TimeoutError, false, false, UrlErrorCode::timedOut},
           Case{QNetworkReply::ConnectionRefusedError, false, false, UrlErrorCode::cannotConnectToHost},
           Case{QNetworkReply::HostNotFoundError, false, false, UrlErrorCode::cannotFindHost},
           Case{QNetworkReply::RemoteHostClosedError, false, false, UrlErrorCode::networkConnectionLost},
           Case{QNetworkReply::TemporaryNetworkFailureError, false, false, UrlErrorCode::notConnectedToInternet},
           Case{QNetworkReply::SslHandshakeFailedError, true, false, UrlErrorCode::serverCertificateUntrusted},
           Case{QNetworkReply::SslHandshakeFailedError, false, false, UrlErrorCode::secureConnectionFailed},
           Case{QNetworkReply::ProtocolFailure, false, false, UrlErrorCode::cannotParseResponse},
           Case{QNetworkReply::ProtocolUnknownError, false, false, UrlErrorCode::unsupportedUrl},
       }) {
    SCOPED_TRACE(static_cast<int>(c.error));
    const auto error = urldetail::errorForReply(c.error, c.sawSslErrors, "https://h/x", "detail", c.hasHttpStatus);
    ASSERT_EQ(error.has_value(), c.code.has_value());
    if (error) {
      EXPECT_EQ(error->code(), *c.code);
      EXPECT_EQ(error->failingUrl(), "https://h/x");
      EXPECT_EQ(error->detail(), "detail");
    }
  }
}

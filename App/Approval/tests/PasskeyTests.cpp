// The passkey step: base64url both ways, the options the service sends, the assertion JSON it reads, and the
// authorizer over a fake security key (no hardware is touched).
#include <gtest/gtest.h>

#include <QtCore/QtGlobal>

#include <atomic>
#include <cstdlib>
#include <string>

#include "App/Approval/Passkey.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/ChildTest.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

using orvek::base64urlDecode;
using orvek::base64urlEncode;
using orvek::Bytes;
using orvek::FidoDevice;
using orvek::PasskeyAssertion;
using orvek::PasskeyAuthorizer;
using orvek::PasskeyDecodeError;
using orvek::PasskeyFailure;
using orvek::PasskeyRequestOptions;

namespace {

// The lengths 0 to 19 cover each remainder modulo 3, so whole groups and the shorter last groups
// of two and three characters are all exercised.
TEST(Base64url, RoundTripsWithoutPaddingAndRejectsOtherCharacters) {
  for (std::size_t n = 0; n < 20; ++n) {
    Bytes bytes;
    // The first byte 0xFB has the top six bits 111110, index 62, so nearly every length contains
    // the URL alphabet's "-". The cast keeps the low eight bits: i = 1 gives 251 + 37 = 288,
    // stored as 32.
    for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<unsigned char>(0xFB + i * 37));
    const auto text = base64urlEncode(bytes);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
    EXPECT_EQ(base64urlDecode(text), bytes) << text;
  }
  // The bits 11111011 11111111 split into 62, 63 and 1111 padded to 60, which are "-", "_" and
  // "8"; both characters that differ from plain base64 appear.
  EXPECT_EQ(base64urlEncode({0xFB, 0xFF}), "-_8");
  EXPECT_EQ(base64urlDecode("-_8"), (Bytes{0xFB, 0xFF}));
  // An inner space, a lone character (six bits cannot fill a byte), padding in the middle and a
  // trailing line feed must each refuse the whole text rather than be skipped.
  for (const char* bad : {"AQ ID", "A", "A=QD", "AQI\n"}) {
    EXPECT_FALSE(base64urlDecode(bad)) << bad;
  }
}

TEST(PasskeyOptions, DecodesAndNamesWhatIsWrong) {
  // Unknown members at both levels are ignored, and a null allowCredentials reads as an empty
  // list. "AQID" decodes to the bytes 1, 2, 3.
  const auto options = PasskeyRequestOptions::fromJson(
      R"({"publicKey":{"challenge":"AQID","rpId":"orvek.dev","allowCredentials":null,"x":1},"y":2})");
  EXPECT_EQ(options, (PasskeyRequestOptions{{1, 2, 3}, "orvek.dev", {}}));
  struct Case {
    const char* json;
    const char* text;  // null: any decoding error
  };
  // A present but unusable value has a fixed message, while a missing member or broken JSON only
  // has to raise the same exception type. In the third case the first id is valid, so the check
  // must go on to later entries.
  const std::vector<Case> cases = {
      {R"({"publicKey":{"challenge":"A Q","rpId":"orvek.dev"}})", "bad challenge or rpId"},
      {R"({"publicKey":{"challenge":"AQID","rpId":""}})", "bad challenge or rpId"},
      {R"({"publicKey":{"challenge":"AQID","rpId":"r","allowCredentials":[{"id":"AQ"},{"id":"*"}]}})", "bad credential id"},
      {R"({"publicKey":{"challenge":"AQID","rpId":"r","allowCredentials":[{}]}})", nullptr},
      {R"({"publicKey":{"rpId":"r"}})", nullptr},
      {R"({"challenge":"AQID","rpId":"r"})", nullptr},
      {"[", nullptr},
  };
  for (const auto& c : cases) {
    try {
      PasskeyRequestOptions::fromJson(c.json);
      // Reached only when nothing was thrown. An exception of another type leaves the loop and
      // fails the test.
      ADD_FAILURE() << c.json;
    } catch (const PasskeyDecodeError& e) {
      if (c.text) {
        EXPECT_STREQ(e.what(), c.text) << c.json;
      }
    }
  }
}

TEST(PasskeyRelyingParty, OnlyTheServiceHostOrARegistrableDomainAboveIt) {
  struct Case {
    const char* rp;
    const char* host;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"app.orvek.example", "app.orvek.example", true},
      {"orvek.example", "app.orvek.example", true},
      {"ORVEK.Example", "app.orvek.example", true},
      {"orvek.co.uk", "login.orvek.co.uk", true},
      {"example", "app.orvek.example", false},          // a bare top-level name
      {"co.uk", "login.orvek.co.uk", false},            // a public suffix of two labels
      {"github.io", "orvek.github.io", false},          // a private public suffix
      {"accounts.example", "app.orvek.example", false}, // another site
      {"vek.example", "app.orvek.example", false},      // a suffix that is not a whole label
      {"app.orvek.example.evil", "app.orvek.example", false},
      {"app.orvek.example", "orvek.example", false},    // below the host
      {"127.0.0.1", "127.0.0.1", true},
      {"0.0.1", "127.0.0.1", false},
      {"localhost", "localhost", true},
      {"::1", "[::1]", true},
      {"", "orvek.example", false},
      {"orvek.example", "", false},
      {"orvek.example/", "app.orvek.example", false},
      {"orvek.example.", "app.orvek.example", false},
      {"b\xc3\xbc" "cher.example", "xn--bcher-kva.example", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvek::relyingPartyForService(c.rp, c.host).has_value(), c.fits) << c.rp << " for " << c.host;
  }
}

// The relying party comes back in the one form that was checked, which is the form the key signs and the client
// data names: a "。" or another full stop IDNA reads as "." never reaches the key as it was written.
TEST(PasskeyRelyingParty, TheFormThatWasCheckedIsTheFormToSign) {
  struct Case {
    const char* rp;
    const char* host;
    // Empty means refused. Otherwise it is the exact string expected back: lower case, ASCII dots,
    // punycode labels and no brackets around IPv6.
    std::optional<std::string> signedFor;
  };
  const std::vector<Case> cases = {
      {"orvek\u3002example", "app.orvek.example", "orvek.example"},
      {"app\uff0eorvek\u3002example", "app.orvek.example", "app.orvek.example"},
      {"ORVEK.Example", "app.orvek.example", "orvek.example"},
      {"b\xc3\xbc" "cher.example", "xn--bcher-kva.example", "xn--bcher-kva.example"},
      {"orvek.example", "APP.orvek\u3002example", "orvek.example"},
      {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
      {"::1", "[::1]", "::1"},
      {"example\u3002", "app.orvek.example", std::nullopt},
      {"co\u3002uk", "login.orvek.co.uk", std::nullopt},
      {"accounts\u3002example", "app.orvek.example", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvek::relyingPartyForService(c.rp, c.host), c.signedFor) << c.rp << " for " << c.host;
  }
}

TEST(PasskeyAssertionJson, SortedKeysBase64urlAndUserHandleOnlyWhenPresent) {
  // The bytes differ per field so that a swap would show: 0xFB becomes "-w", 1 becomes "AQ", "{}"
  // becomes "e30" and 2, 3 become "AgM". The empty user handle must leave its key out altogether.
  PasskeyAssertion a{{0xFB}, {1}, {'{', '}'}, {2, 3}, Bytes{}};
  // Comparing the whole string fixes the key order and the absence of spaces as well as the
  // values.
  EXPECT_EQ(a.jsonData().toStdString(),
            R"({"id":"-w","rawId":"-w","response":{"authenticatorData":"AQ","clientDataJSON":"e30","signature":"AgM"},"type":"public-key"})");
  a.userHandle = Bytes{9};
  EXPECT_EQ(a.jsonData().toStdString(),
            R"({"id":"-w","rawId":"-w","response":{"authenticatorData":"AQ","clientDataJSON":"e30","signature":"AgM","userHandle":"CQ"},"type":"public-key"})");
}

// A scripted key: answers in order, records the requests it saw (PIN included, to check it was passed and wiped).
class FakeKey final : public FidoDevice {
 public:
  // The authorizer owns each key through a unique_ptr, so the script and the record live here,
  // where the test can still read them afterwards. The counter is atomic so that cancel() may come
  // from another thread than the one in getAssertion().
  struct Shared {
    bool present = true;
    std::vector<Result> answers;
    std::vector<Request> seen;
    std::atomic<int> cancels{0};
  };
  explicit FakeKey(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  Result open() override { return Result{.status = s_->present ? Status::ok : Status::noDevice}; }
  Result getAssertion(const Request& r) override {
    // A copy, so the record keeps the PIN as it was during this call even if the caller clears its
    // own request later.
    s_->seen.push_back(r);
    // Each request uses up one answer, and front() needs a non-empty list: a test must script at
    // least as many answers as the authorizer will make requests.
    auto answer = s_->answers.front();
    s_->answers.erase(s_->answers.begin());
    return answer;
  }
  void cancel() override { ++s_->cancels; }

 private:
  std::shared_ptr<Shared> s_;
};

// Set only in the child process of the last test, which compares it with the path in the loader's
// message.
std::string folderOfBrokenLibrary() { return qEnvironmentVariable("ORVEK_BROKEN_FIDO_FOLDER").toStdString(); }

// Runs the authorizer on a virtual scheduler against the scripted key. Members are destroyed in
// reverse order, so the authorizer goes first, then the scheduler's installation, then the
// scheduler itself; keep `vs` declared before `installed`.
class AuthorizerTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  std::shared_ptr<FakeKey::Shared> key = std::make_shared<FakeKey::Shared>();
  std::optional<std::string> pinAnswer;
  int pinAsked = 0;
  // Both callbacks read the fixture's members when they are called, so a test can set the answers
  // and the PIN after construction.
  PasskeyAuthorizer authorizer{[this] { return std::make_unique<FakeKey>(key); },
                               [this]() -> QCoro::Task<std::optional<std::string>> {
                                 ++pinAsked;
                                 co_return pinAnswer;
                               }};
  // The one allowed credential, {7}, is the one that ok() answers with.
  PasskeyRequestOptions options{{1, 2, 3}, "orvek.dev", {{7}}};

  static FidoDevice::Result ok() {
    FidoDevice::Result r;
    r.status = FidoDevice::Status::ok;
    r.credentialID = {7};
    r.authenticatorData = {8};
    r.signature = {9};
    return r;
  }
  static FidoDevice::Result status(FidoDevice::Status s, std::string text = {}) {
    FidoDevice::Result r;
    r.status = s;
    r.errorText = std::move(text);
    return r;
  }
  // Runs one assertion that must fail. If it succeeds, the test is marked as failed and a
  // placeholder text is returned, since the function still has to return a value.
  PasskeyFailure failureOf() {
    try {
      testsupport::runTask(vs, authorizer.assertion(options));
    } catch (const PasskeyFailure& f) {
      return f;
    }
    ADD_FAILURE() << "no failure";
    return PasskeyFailure::failed("<none>");
  }
};

TEST_F(AuthorizerTest, SignsTheClientDataOfTheChallengeForTheRelyingParty) {
  key->answers = {ok()};
  const auto a = testsupport::runTask(vs, authorizer.assertion(options));
  EXPECT_EQ(a.credentialID, Bytes{7});
  EXPECT_EQ(std::string(a.clientDataJSON.begin(), a.clientDataJSON.end()),
            R"({"type":"webauthn.get","challenge":"AQID","origin":"https://orvek.dev"})");
  ASSERT_EQ(key->seen.size(), 1u);
  EXPECT_EQ(key->seen[0].rpID, "orvek.dev");
  // The length of a SHA-256 digest; the digest's value is not compared here.
  EXPECT_EQ(key->seen[0].clientDataHash.size(), 32u);
  EXPECT_EQ(key->seen[0].allowedCredentialIDs, std::vector<Bytes>{{7}});
  EXPECT_TRUE(key->seen[0].userVerification);
  EXPECT_EQ(pinAsked, 0);
}

TEST_F(AuthorizerTest, AsksThePinOnceWhenTheKeyNeedsIt) {
  // The first request goes out without a PIN, and only the key's pinRequired leads to the question
  // and a second request that carries it.
  key->answers = {status(FidoDevice::Status::pinRequired), ok()};
  pinAnswer = "1234";
  testsupport::runTask(vs, authorizer.assertion(options));
  EXPECT_EQ(pinAsked, 1);
  ASSERT_EQ(key->seen.size(), 2u);
  EXPECT_EQ(key->seen[0].pin, "");
  EXPECT_EQ(key->seen[1].pin, "1234");

  // Only one answer is scripted: with no PIN given the authorizer must stop as canceled, without
  // sending a second request.
  key->answers = {status(FidoDevice::Status::pinRequired)};
  pinAnswer.reset();
  EXPECT_EQ(failureOf(), PasskeyFailure::canceled());
}

TEST_F(AuthorizerTest, OutcomesMapToCanceledOrFailedWithAClearText) {
  struct Case {
    FidoDevice::Result answer;
    PasskeyFailure expected;
  };
  const std::vector<Case> cases = {
      {status(FidoDevice::Status::canceled), PasskeyFailure::canceled()},
      {status(FidoDevice::Status::timeout), PasskeyFailure::failed("The security key was not touched in time.")},
      {status(FidoDevice::Status::noDevice), PasskeyFailure::failed("No security key found. Connect one and try again.")},
      {status(FidoDevice::Status::other, "FIDO_ERR_INVALID_CBOR"),
       PasskeyFailure::failed("The security key reported an error: FIDO_ERR_INVALID_CBOR")},
      {status(FidoDevice::Status::unavailable, "libfido2.so.1: cannot open shared object file"),
       PasskeyFailure::failed("Security keys cannot be used: libfido2.so.1: cannot open shared object file")},
  };
  for (const auto& c : cases) {
    // One answer per case, so none of these outcomes may be retried.
    key->answers = {c.answer};
    EXPECT_EQ(failureOf(), c.expected);
  }
  // Now open() itself reports no device. The list of answers is empty by this point, so the
  // authorizer must fail before it requests an assertion, with the same text as a key that
  // vanishes later.
  key->present = false;
  EXPECT_EQ(failureOf(), PasskeyFailure::failed("No security key found. Connect one and try again."));
  // A factory that returns null must also end in a PasskeyFailure; its text is left open.
  PasskeyAuthorizer none{[] { return std::unique_ptr<FidoDevice>(); }, {}};
  EXPECT_THROW(testsupport::runTask(vs, none.assertion(options)), PasskeyFailure);
}

TEST_F(AuthorizerTest, CancellingTheTaskCancelsTheKeysPrompt) {
  key->answers = {status(FidoDevice::Status::canceled)};
  platform::CancellationToken cancel;
  // Cancelled before the task starts, so the request must still reach the key's cancel(). The
  // scripted answer is canceled anyway, which makes the counter below the actual proof; it may be
  // more than one.
  cancel.cancel();
  try {
    testsupport::runTask(vs, authorizer.assertion(options, cancel));
    ADD_FAILURE();
  } catch (const PasskeyFailure& f) {
    EXPECT_EQ(f, PasskeyFailure::canceled());
  }
  EXPECT_GE(key->cancels.load(), 1);
}

// The real device over libfido2, loaded with this first use, on a machine without a security key (the test
// machines have none): nothing opens, and an assertion says there is no device; cancelling is harmless.
TEST(LibFidoDevice, WithoutAKeyNothingOpensAndAnAssertionFindsNoDevice) {
  auto device = orvek::makeLibFidoDevice();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->open().status, FidoDevice::Status::noDevice);
  device->cancel();
  FidoDevice::Request request;
  request.rpID = "orvek.example";
  request.clientDataHash = Bytes(32, 0x5a);
  const auto result = device->getAssertion(request);
  EXPECT_EQ(result.status, FidoDevice::Status::noDevice) << result.errorText;
}

// Where libfido2 cannot be loaded (here a broken file of its name found first on the library path, in a child
// process started with that path), signing in with a security key says why, instead of asking for a key.
TEST_F(AuthorizerTest, WithoutTheSecurityKeyLibraryTheFailureSaysWhy) {
  // This body runs twice: the parent skips the block and starts the same test in a child, and the
  // child, marked by the variable, does the real check.
  if (std::getenv("ORVEK_BROKEN_FIDO_CHILD")) {
    PasskeyAuthorizer real{[] { return orvek::makeLibFidoDevice(); }, {}};
    try {
      testsupport::runTask(vs, real.assertion(options));
      ADD_FAILURE() << "no failure";
    } catch (const PasskeyFailure& f) {
      // The loader's own words follow the file it could not load.
      const std::string start = "Security keys cannot be used: " + folderOfBrokenLibrary() + "/libfido2.so.1: ";
      // rfind with position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(f.text().rfind(start, 0), 0u) << f.text();
      EXPECT_GT(f.text().size(), start.size()) << f.text();
      // Rebuilding a failure from the same text shows that the kind is failed, not canceled.
      EXPECT_EQ(f, PasskeyFailure::failed(f.text()));
    }
    // Without this return the child would go on to start a child of its own.
    return;
  }
  testsupport::TempDir folder;
  folder.writeFile("libfido2.so.1", "not a library\n");
  const QString path = QString::fromStdString(folder.path());
  // The dynamic loader takes LD_LIBRARY_PATH from the environment a process starts with, hence the
  // child. The name must match this test's suite and name, so rename them together.
  const auto run = testsupport::runTestInChild(
      "ORVEK_BROKEN_FIDO_CHILD", QStringLiteral("AuthorizerTest.WithoutTheSecurityKeyLibraryTheFailureSaysWhy"),
      {{QStringLiteral("LD_LIBRARY_PATH"), path}, {QStringLiteral("ORVEK_BROKEN_FIDO_FOLDER"), path}});
  EXPECT_TRUE(run.passed()) << run.output;
}

}  // namespace

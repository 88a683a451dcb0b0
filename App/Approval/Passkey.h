#pragma once

// One WebAuthn assertion step: the service's request options, the signed assertion in the JSON form the service
// reads, base64url both ways, and the authorizer that asks a USB security key (libfido2 behind FidoDevice).
//
//   auto options = orvek::PasskeyRequestOptions::fromJson(bytes);        // throws PasskeyDecodeError
//   auto assertion = co_await authorizer.assertion(options, cancel);      // throws PasskeyFailure
//   QByteArray body = assertion.jsonData();

#include <QCoroTask>
#include <QtCore/QByteArray>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Cancellation.h"
#include "Platform/SerialExecutor.h"

namespace orvek {

using Bytes = std::vector<unsigned char>;

// Base64url without padding; decoding accepts exactly the alphabet (no white space, no padding beyond what the
// length implies).
std::string base64urlEncode(const Bytes& bytes);
std::optional<Bytes> base64urlDecode(std::string_view text);

// The relying party a key may sign for on a service's behalf, in the one form that was checked and so is the form to
// sign: the canonical host name (platform::canonicalHostName), or an address as the service's host writes it. It
// fits when it is the service's own host, or a registrable domain the host lies under ("orvek.example" for
// "app.orvek.example"), never a public suffix ("example", "co.uk") or another site; an IP address or a single-label
// host fits only itself. Case-insensitive; IDN in either form; "。" and the other full stops IDNA reads as "." are
// such full stops. None when it does not fit.
std::optional<std::string> relyingPartyForService(std::string_view rpID, std::string_view serviceHost);

class PasskeyDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PasskeyRequestOptions {
  Bytes challenge;
  std::string rpID;
  std::vector<Bytes> allowedCredentialIDs;

  // {"publicKey":{"challenge","rpId","allowCredentials"?:[{"id"}]}}. Throws PasskeyDecodeError: the JSON decoder's
  // text for a wrong shape, "bad challenge or rpId", "bad credential id".
  static PasskeyRequestOptions fromJson(std::string_view json);
  friend bool operator==(const PasskeyRequestOptions&, const PasskeyRequestOptions&) = default;
};

struct PasskeyAssertion {
  Bytes credentialID;
  Bytes authenticatorData;
  Bytes clientDataJSON;
  Bytes signature;
  std::optional<Bytes> userHandle;

  // One object, no white space, keys sorted: id, rawId, response{authenticatorData, clientDataJSON, signature,
  // userHandle (only when not empty)}, type "public-key".
  QByteArray jsonData() const;
  friend bool operator==(const PasskeyAssertion&, const PasskeyAssertion&) = default;
};

// How a prompt ended when it gave no assertion.
class PasskeyFailure : public std::exception {
 public:
  enum class Kind { failed, canceled };
  static PasskeyFailure failed(std::string text) { return {Kind::failed, std::move(text)}; }
  static PasskeyFailure canceled() { return {Kind::canceled, "canceled"}; }
  Kind kind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }
  friend bool operator==(const PasskeyFailure& a, const PasskeyFailure& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_;
  }

 private:
  PasskeyFailure(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// One security key as the authorizer drives it. Every call but cancel() blocks and runs on a worker thread;
// cancel() is called from another thread while getAssertion() waits for the user's touch.
class FidoDevice {
 public:
  enum class Status { ok, noDevice, pinRequired, pinInvalid, canceled, timeout, unavailable, other };
  struct Request {
    std::string rpID;
    Bytes clientDataHash;  // SHA-256 of the client data JSON
    std::vector<Bytes> allowedCredentialIDs;
    bool userVerification = true;
    // Empty when no PIN is given; wiped by the authorizer after the call.
    std::string pin;
  };
  struct Result {
    Status status = Status::other;
    std::string errorText;  // the library's description, for Status::other; why, for Status::unavailable
    Bytes credentialID, authenticatorData, signature;
    std::optional<Bytes> userHandle;
  };
  virtual ~FidoDevice() = default;
  // Opens the first key present: Status::ok, noDevice when there is none, unavailable (errorText says why) when no
  // key can be used at all.
  virtual Result open() = 0;
  virtual Result getAssertion(const Request& request) = 0;
  virtual void cancel() = 0;
};

// Makes the device the authorizer uses: libfido2 in the app, a fake in tests.
using FidoDeviceFactory = std::function<std::unique_ptr<FidoDevice>()>;
// Asks the user for the key's PIN (a password dialog in the app); none when the user declines. Main thread.
using FidoPinPrompt = std::function<QCoro::Task<std::optional<std::string>>()>;


// The first USB security key libfido2 finds (FIDO_DEBUG stays off: the library would print the PIN's exchange).
std::unique_ptr<FidoDevice> makeLibFidoDevice();

class PasskeyAuthorizer {
 public:
  PasskeyAuthorizer(FidoDeviceFactory devices, FidoPinPrompt askPin);

  // Client data {"type":"webauthn.get","challenge":<base64url>,"origin":"https://" + rpID}.
  static std::string clientDataJSON(const PasskeyRequestOptions& options);

  // Signs the challenge with the key on a worker thread; asks the PIN once when the key needs it. Cancelling the
  // token cancels the key's prompt. Throws PasskeyFailure: canceled for a user cancel (also a declined PIN),
  // failed with a clear text for no key, a timeout or any other error.
  QCoro::Task<PasskeyAssertion> assertion(PasskeyRequestOptions options, platform::CancellationToken cancel = {});

 private:
  FidoDeviceFactory devices_;
  FidoPinPrompt askPin_;
  std::shared_ptr<platform::SerialExecutor> worker_;
};

}  // namespace orvek

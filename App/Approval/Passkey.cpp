#include "App/Approval/Passkey.h"

#include <QtCore/QCryptographicHash>

#include <libpsl.h>

#include <memory>
#include <string>

#include <boost/json.hpp>

#include "Platform/Json.h"
#include "Platform/Logging.h"
#include "Platform/Net/UrlRequest.h"
#include "Platform/SystemLibrary.h"

namespace orvek {

namespace json = boost::json;

std::string base64urlEncode(const Bytes& bytes) {
  const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

std::optional<Bytes> base64urlDecode(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  standard.append((4 - standard.size() % 4) % 4, '=');
  auto decoded = QByteArray::fromBase64Encoding(QByteArray(standard.data(), static_cast<qsizetype>(standard.size())),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  // Qt accepts "=" inside the text and a lone trailing character; strict decoding refuses both.
  const auto firstPad = standard.find('=');
  if (firstPad != std::string::npos && standard.find_first_not_of('=', firstPad) != std::string::npos) return std::nullopt;
  if (standard.size() % 4 == 0 && standard.size() >= 4 && standard.compare(standard.size() - 3, 3, "===") == 0) {
    return std::nullopt;
  }
  return Bytes(decoded.decoded.begin(), decoded.decoded.end());
}

namespace {

// libpsl (and libidn2 and libunistring behind it) is loaded the first time a relying party is checked against a
// parent domain of the service, not with the program: only passkey approvals use it. The library is the one the
// headers belong to (libpsl's name has been libpsl.so.5 since its first release), found where the system keeps it.
constexpr const char* kPslLibraryName = "libpsl.so.5";

struct PublicSuffixes {
  decltype(&psl_is_public_suffix) isPublicSuffix = nullptr;
  const psl_ctx_t* list = nullptr;
};

// The newest list on the system (the publicsuffix package's file, or the copy built into libpsl) with the library's
// check; loaded once, from any thread, and kept for the program's life. Null when the library or a function of it is
// not there. Never destroyed, so the list it holds stays held to the end.
const PublicSuffixes* publicSuffixList() {
  static const PublicSuffixes* const suffixes = []() -> std::unique_ptr<const PublicSuffixes> {
    platform::SystemLibrary opened(kPslLibraryName);
    decltype(&psl_latest) latest = nullptr;
    decltype(&psl_builtin) builtin = nullptr;
    auto made = std::make_unique<PublicSuffixes>();
    opened.bind(latest, "psl_latest");
    opened.bind(builtin, "psl_builtin");
    opened.bind(made->isPublicSuffix, "psl_is_public_suffix");
    if (!opened.complete()) {
      platform::Logger("passkeys").warning("no public suffix list: " + opened.error());
      return nullptr;
    }
    const psl_ctx_t* list = latest(nullptr);
    made->list = list ? list : builtin();
    if (!made->list) return nullptr;
    return made;
  }().release();
  return suffixes;
}

}  // namespace

std::optional<std::string> relyingPartyForService(std::string_view rpID, std::string_view serviceHost) {
  std::string host(serviceHost);
  // A URL's host may carry the brackets of an IPv6 address.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // An IPv6 address, or an IPv4 one (no host name ends in a numeric label).
  const auto lastDot = host.rfind('.');
  const std::string_view lastLabel = std::string_view(host).substr(lastDot == std::string::npos ? 0 : lastDot + 1);
  const bool hostIsAddress = host.find(':') != std::string::npos ||
                             (!lastLabel.empty() && lastLabel.find_first_not_of("0123456789") == std::string_view::npos);
  if (hostIsAddress) {
    // An address fits only itself, written the same way; the host's own text is what is signed.
    const bool same = QString::fromStdString(host).compare(
                          QString::fromUtf8(rpID.data(), static_cast<qsizetype>(rpID.size())), Qt::CaseInsensitive) == 0;
    return same ? std::optional<std::string>(host) : std::nullopt;
  }
  const auto rp = platform::canonicalHostName(rpID);
  const auto canonicalHost = platform::canonicalHostName(host);
  if (!rp || !canonicalHost) return std::nullopt;
  if (*rp == *canonicalHost) return rp;
  const std::string& h = *canonicalHost;
  if (h.size() <= rp->size() + 1 || h.compare(h.size() - rp->size(), rp->size(), *rp) != 0 ||
      h[h.size() - rp->size() - 1] != '.') {
    return std::nullopt;
  }
  // A parent domain must be registrable: one label more than a public suffix, or deeper. Without a list only the
  // host itself fits.
  const PublicSuffixes* suffixes = publicSuffixList();
  if (!suffixes || suffixes->isPublicSuffix(suffixes->list, rp->c_str()) != 0) return std::nullopt;
  return rp;
}

PasskeyRequestOptions PasskeyRequestOptions::fromJson(std::string_view text) {
  const json::object* publicKey = nullptr;
  const json::string* challenge = nullptr;
  const json::string* rpId = nullptr;
  const json::array* allow = nullptr;
  try {
    const json::value root = platform::parseJson(text);
    const auto* object = root.if_object();
    if (!object) throw PasskeyDecodeError("options are not an object");
    const auto* pk = object->if_contains("publicKey");
    if (!pk || !pk->is_object()) throw PasskeyDecodeError("publicKey missing");
    publicKey = &pk->get_object();
    const auto* c = publicKey->if_contains("challenge");
    const auto* r = publicKey->if_contains("rpId");
    if (!c || !c->is_string()) throw PasskeyDecodeError("challenge missing");
    if (!r || !r->is_string()) throw PasskeyDecodeError("rpId missing");
    challenge = &c->get_string();
    rpId = &r->get_string();
    if (const auto* a = publicKey->if_contains("allowCredentials"); a && !a->is_null()) {
      if (!a->is_array()) throw PasskeyDecodeError("allowCredentials is not an array");
      allow = &a->get_array();
      for (const auto& item : *allow) {
        const auto* credential = item.if_object();
        const auto* id = credential ? credential->if_contains("id") : nullptr;
        if (!id || !id->is_string()) throw PasskeyDecodeError("credential id missing");
      }
    }
    PasskeyRequestOptions options;
    auto decodedChallenge = base64urlDecode(*challenge);
    if (!decodedChallenge || rpId->empty()) throw PasskeyDecodeError("bad challenge or rpId");
    options.challenge = std::move(*decodedChallenge);
    options.rpID = std::string(*rpId);
    if (allow) {
      for (const auto& item : *allow) {
        auto id = base64urlDecode(item.get_object().at("id").get_string());
        if (!id) throw PasskeyDecodeError("bad credential id");
        options.allowedCredentialIDs.push_back(std::move(*id));
      }
    }
    return options;
  } catch (const platform::JsonError& error) {
    throw PasskeyDecodeError(error.what());
  }
}

QByteArray PasskeyAssertion::jsonData() const {
  // boost::json keeps insertion order; the keys are inserted sorted.
  json::object response;
  response["authenticatorData"] = base64urlEncode(authenticatorData);
  response["clientDataJSON"] = base64urlEncode(clientDataJSON);
  response["signature"] = base64urlEncode(signature);
  if (userHandle && !userHandle->empty()) response["userHandle"] = base64urlEncode(*userHandle);
  json::object outer;
  const auto id = base64urlEncode(credentialID);
  outer["id"] = id;
  outer["rawId"] = id;
  outer["response"] = std::move(response);
  outer["type"] = "public-key";
  return QByteArray::fromStdString(json::serialize(outer));
}

PasskeyAuthorizer::PasskeyAuthorizer(FidoDeviceFactory devices, FidoPinPrompt askPin)
    : devices_(std::move(devices)),
      askPin_(std::move(askPin)),
      worker_(std::make_shared<platform::SerialExecutor>("passkey")) {}

std::string PasskeyAuthorizer::clientDataJSON(const PasskeyRequestOptions& options) {
  json::object data;
  data["type"] = "webauthn.get";
  data["challenge"] = base64urlEncode(options.challenge);
  data["origin"] = "https://" + options.rpID;
  return json::serialize(data);
}

namespace {

void wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
  secret.shrink_to_fit();
}

std::string failureText(FidoDevice::Status status, const std::string& detail) {
  switch (status) {
    case FidoDevice::Status::noDevice: return "No security key found. Connect one and try again.";
    case FidoDevice::Status::timeout: return "The security key was not touched in time.";
    case FidoDevice::Status::pinInvalid: return "The security key's PIN is wrong.";
    case FidoDevice::Status::pinRequired: return "The security key needs its PIN.";
    case FidoDevice::Status::unavailable: return "Security keys cannot be used: " + detail;
    default: return detail.empty() ? "The security key reported an error." : "The security key reported an error: " + detail;
  }
}

}  // namespace

QCoro::Task<PasskeyAssertion> PasskeyAuthorizer::assertion(PasskeyRequestOptions options,
                                                           platform::CancellationToken cancel) {
  const std::string clientData = clientDataJSON(options);
  const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(clientData), QCryptographicHash::Sha256);
  // The device is shared with the worker so that a cancel from this thread reaches the call it is blocked in.
  std::shared_ptr<FidoDevice> device = devices_ ? std::shared_ptr<FidoDevice>(devices_()) : nullptr;
  if (!device) throw PasskeyFailure::failed(failureText(FidoDevice::Status::noDevice, {}));
  FidoDevice::Request request;
  request.rpID = options.rpID;
  request.clientDataHash.assign(hash.begin(), hash.end());
  request.allowedCredentialIDs = options.allowedCredentialIDs;
  request.userVerification = true;

  auto registration = cancel.onCancel([device] { device->cancel(); });
  // A plain function returning the awaiter (no coroutine frame takes the request by value).
  auto call = [device, worker = worker_](FidoDevice::Request r) {
    return platform::runOn(*worker, [device, r = std::move(r)]() mutable {
      if (auto opened = device->open(); opened.status != FidoDevice::Status::ok) {
        wipe(r.pin);
        return opened;
      }
      auto result = device->getAssertion(r);
      wipe(r.pin);
      return result;
    });
  };

  auto result = co_await call(request);
  if (result.status == FidoDevice::Status::pinRequired && !cancel.isCancelled()) {
    std::optional<std::string> pin;
    if (askPin_) pin = co_await askPin_();
    if (!pin) throw PasskeyFailure::canceled();
    request.pin.swap(*pin);
    wipe(*pin);
    result = co_await call(request);
    wipe(request.pin);
  }
  if (cancel.isCancelled() || result.status == FidoDevice::Status::canceled) throw PasskeyFailure::canceled();
  if (result.status != FidoDevice::Status::ok) throw PasskeyFailure::failed(failureText(result.status, result.errorText));
  PasskeyAssertion assertion;
  assertion.credentialID = std::move(result.credentialID);
  assertion.authenticatorData = std::move(result.authenticatorData);
  assertion.clientDataJSON.assign(clientData.begin(), clientData.end());
  assertion.signature = std::move(result.signature);
  assertion.userHandle = std::move(result.userHandle);
  co_return assertion;
}

}  // namespace orvek

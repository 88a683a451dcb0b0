// The security key behind FidoDevice through libfido2: the first key listed, one assertion per call, cancel from
// another thread while the key waits for a touch.

#include <fido.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "App/Approval/Passkey.h"
#include "Platform/Logging.h"
#include "Platform/SystemLibrary.h"

namespace orvek {

namespace {

// libfido2 (and the HID and crypto code behind it) is loaded the first time a security key is asked for, not with
// the program: only a sign-in with a passkey uses it. The library is the one the headers belong to (libfido2 1.x),
// found where the system keeps it.
constexpr const char* kLibraryName = "libfido2.so.1";

// The header's declarations are used only inside decltype, which gives each pointer its exact
// signature without linking the program to the library. A new function needs a field here and a
// bind line in fidoLibrary.
struct FidoLibrary {
  decltype(&fido_init) init = nullptr;
  decltype(&fido_dev_close) dev_close = nullptr;
  decltype(&fido_dev_free) dev_free = nullptr;
  decltype(&fido_dev_info_new) dev_info_new = nullptr;
  decltype(&fido_dev_info_manifest) dev_info_manifest = nullptr;
  decltype(&fido_dev_info_ptr) dev_info_ptr = nullptr;
  decltype(&fido_dev_new) dev_new = nullptr;
  decltype(&fido_dev_open) dev_open = nullptr;
  decltype(&fido_dev_info_path) dev_info_path = nullptr;
  decltype(&fido_dev_info_free) dev_info_free = nullptr;
  decltype(&fido_assert_new) assert_new = nullptr;
  decltype(&fido_assert_set_rp) assert_set_rp = nullptr;
  decltype(&fido_assert_set_clientdata_hash) assert_set_clientdata_hash = nullptr;
  decltype(&fido_assert_allow_cred) assert_allow_cred = nullptr;
  decltype(&fido_assert_set_uv) assert_set_uv = nullptr;
  decltype(&fido_dev_get_assert) dev_get_assert = nullptr;
  decltype(&fido_assert_id_ptr) assert_id_ptr = nullptr;
  decltype(&fido_assert_id_len) assert_id_len = nullptr;
  decltype(&fido_assert_authdata_ptr) assert_authdata_ptr = nullptr;
  decltype(&fido_assert_authdata_len) assert_authdata_len = nullptr;
  decltype(&fido_assert_sig_ptr) assert_sig_ptr = nullptr;
  decltype(&fido_assert_sig_len) assert_sig_len = nullptr;
  decltype(&fido_assert_user_id_len) assert_user_id_len = nullptr;
  decltype(&fido_assert_user_id_ptr) assert_user_id_ptr = nullptr;
  decltype(&fido_strerr) strerr = nullptr;
  decltype(&fido_assert_free) assert_free = nullptr;
  decltype(&fido_dev_cancel) dev_cancel = nullptr;
};

// The library's functions, or null (with the reason in `why`) when it or one of them is not there; loaded once, from
// any thread.
const FidoLibrary* fidoLibrary(std::string* why) {
  // Declared before the library because its initialiser writes here. That initialiser runs once,
  // with concurrent first callers waiting for it, and nothing writes the text afterwards, so it is
  // read without a lock.
  static std::string failure;
  // A failure is kept as well: once null, the result stays null until the process restarts.
  static const std::unique_ptr<const FidoLibrary> library = []() -> std::unique_ptr<const FidoLibrary> {
    platform::SystemLibrary opened(kLibraryName);
    if (!opened.opened()) {
      failure = opened.error();
      platform::Logger("passkeys").warning("security keys cannot be used: " + failure);
      return nullptr;
    }
    auto functions = std::make_unique<FidoLibrary>();
    const auto bind = [&](auto& slot, const char* name) { opened.bind(slot, name); };
    bind(functions->init, "fido_init");
    bind(functions->dev_close, "fido_dev_close");
    bind(functions->dev_free, "fido_dev_free");
    bind(functions->dev_info_new, "fido_dev_info_new");
    bind(functions->dev_info_manifest, "fido_dev_info_manifest");
    bind(functions->dev_info_ptr, "fido_dev_info_ptr");
    bind(functions->dev_new, "fido_dev_new");
    bind(functions->dev_open, "fido_dev_open");
    bind(functions->dev_info_path, "fido_dev_info_path");
    bind(functions->dev_info_free, "fido_dev_info_free");
    bind(functions->assert_new, "fido_assert_new");
    bind(functions->assert_set_rp, "fido_assert_set_rp");
    bind(functions->assert_set_clientdata_hash, "fido_assert_set_clientdata_hash");
    bind(functions->assert_allow_cred, "fido_assert_allow_cred");
    bind(functions->assert_set_uv, "fido_assert_set_uv");
    bind(functions->dev_get_assert, "fido_dev_get_assert");
    bind(functions->assert_id_ptr, "fido_assert_id_ptr");
    bind(functions->assert_id_len, "fido_assert_id_len");
    bind(functions->assert_authdata_ptr, "fido_assert_authdata_ptr");
    bind(functions->assert_authdata_len, "fido_assert_authdata_len");
    bind(functions->assert_sig_ptr, "fido_assert_sig_ptr");
    bind(functions->assert_sig_len, "fido_assert_sig_len");
    bind(functions->assert_user_id_len, "fido_assert_user_id_len");
    bind(functions->assert_user_id_ptr, "fido_assert_user_id_ptr");
    bind(functions->strerr, "fido_strerr");
    bind(functions->assert_free, "fido_assert_free");
    bind(functions->dev_cancel, "fido_dev_cancel");
    // Checked once after the last bind, so a table with a missing function is never handed out and
    // callers need not test single pointers.
    if (!opened.complete()) {
      failure = opened.error();
      platform::Logger("passkeys").warning("security keys cannot be used: " + failure);
      return nullptr;
    }
    // libfido2 wants this before its other calls; flags of 0 leave its debug output off.
    functions->init(0);
    return functions;
  }();
  if (!library && why) *why = failure;
  return library.get();
}

// The library hands the authenticator data CBOR-wrapped as a byte string; the service reads the raw bytes.
Bytes unwrapByteString(const unsigned char* data, std::size_t size) {
  // The top three bits of the first byte are the CBOR major type, 2 being a byte string; other
  // data is returned whole. For 0x58 0x25 the type is 2 and the low bits are 24, so one length
  // byte follows: 37 bytes starting at offset 2.
  if (!data || size == 0) return {};
  const unsigned char head = data[0];
  if ((head >> 5) != 2) return Bytes(data, data + size);
  std::size_t info = head & 0x1F, offset = 1, length = info;
  // Low bits 24 to 27 mean 1, 2, 4 or 8 big-endian length bytes. 0x59 0x01 0x00 gives n = 2,
  // length 256 and offset 3. Values below 24 are the length itself.
  if (info >= 24 && info <= 27) {
    const std::size_t n = std::size_t{1} << (info - 24);
    if (size < 1 + n) return {};
    length = 0;
    for (std::size_t i = 0; i < n; ++i) length = (length << 8) | data[1 + i];
    offset = 1 + n;
  } else if (info > 27) {
    // 28 to 30 are reserved and 31 marks an indefinite length; neither gives a size to read, so
    // the result is empty.
    return {};
  }
  // Subtracting keeps a huge length from overflowing a sum, and offset cannot exceed size here.
  // Bytes after the string are dropped.
  if (size - offset < length) return {};
  return Bytes(data + offset, data + offset + length);
}

class LibFidoDevice final : public FidoDevice {
 public:
  // fidoLibrary writes the reason into unavailable_, so that member must stay declared before
  // fido_ and be constructed first.
  LibFidoDevice() : fido_(fidoLibrary(&unavailable_)) {}
  ~LibFidoDevice() override {
    std::lock_guard guard(lock_);
    if (!fido_) return;
    if (dev_) {
      fido_->dev_close(dev_);
      fido_->dev_free(&dev_);
    }
  }

  Result open() override {
    std::lock_guard guard(lock_);
    if (!fido_) return Result{.status = Status::unavailable, .errorText = unavailable_};
    // An opened handle is kept until destruction, so a repeated call answers ok without looking
    // for keys again.
    if (dev_) return Result{.status = Status::ok};
    fido_dev_info_t* list = fido_->dev_info_new(16);
    std::size_t found = 0;
    bool opened = false;
    // Lists at most 16 keys and tries only the first; if that one does not open, the others are
    // not tried.
    if (list && fido_->dev_info_manifest(list, 16, &found) == FIDO_OK && found > 0) {
      const fido_dev_info_t* info = fido_->dev_info_ptr(list, 0);
      dev_ = fido_->dev_new();
      if (dev_ && fido_->dev_open(dev_, fido_->dev_info_path(info)) == FIDO_OK) {
        opened = true;
      } else if (dev_) {
        // Freeing also nulls dev_, so a later open() starts afresh and getAssertion() reports
        // noDevice meanwhile.
        fido_->dev_free(&dev_);
      }
    }
    // Freed only after dev_open, since the path belongs to the list, and with the same count it
    // was created with. A key that would not open is reported as noDevice, just like no key.
    fido_->dev_info_free(&list, 16);
    return Result{.status = opened ? Status::ok : Status::noDevice};
  }

  Result getAssertion(const Request& request) override {
    // Only the pointer is copied under the lock. Holding it through the wait for a touch would
    // block cancel() until that wait was over. The object must outlive this call, because the
    // destructor frees the handle.
    fido_dev_t* dev = nullptr;
    {
      std::lock_guard guard(lock_);
      dev = dev_;
    }
    Result result;
    if (!fido_) {
      result.status = Status::unavailable;
      result.errorText = unavailable_;
      return result;
    }
    if (!dev) {
      result.status = Status::noDevice;
      return result;
    }
    fido_assert_t* assert = fido_->assert_new();
    fido_->assert_set_rp(assert, request.rpID.c_str());
    fido_->assert_set_clientdata_hash(assert, request.clientDataHash.data(), request.clientDataHash.size());
    // With no ids given, the key is left to look for passkeys it stores itself for this site.
    for (const auto& id : request.allowedCredentialIDs) fido_->assert_allow_cred(assert, id.data(), id.size());
    // Verification is either demanded or left out of the request, never explicitly turned off.
    fido_->assert_set_uv(assert, request.userVerification ? FIDO_OPT_TRUE : FIDO_OPT_OMIT);
    // Blocks until a touch, a timeout, an error or a cancel. An empty PIN is passed as null; a key
    // that needs one then answers FIDO_ERR_PIN_REQUIRED, which becomes pinRequired.
    const int rc = fido_->dev_get_assert(dev, assert, request.pin.empty() ? nullptr : request.pin.c_str());
    switch (rc) {
      case FIDO_OK: {
        result.status = Status::ok;
        // Only the first assertion is read. The pointers belong to assert, so everything is copied
        // before assert_free below.
        result.credentialID.assign(fido_->assert_id_ptr(assert, 0), fido_->assert_id_ptr(assert, 0) + fido_->assert_id_len(assert, 0));
        result.authenticatorData = unwrapByteString(fido_->assert_authdata_ptr(assert, 0), fido_->assert_authdata_len(assert, 0));
        result.signature.assign(fido_->assert_sig_ptr(assert, 0), fido_->assert_sig_ptr(assert, 0) + fido_->assert_sig_len(assert, 0));
        // Keys may leave out the user id; userHandle then keeps its default.
        if (fido_->assert_user_id_len(assert, 0) > 0) {
          result.userHandle = Bytes(fido_->assert_user_id_ptr(assert, 0),
                                    fido_->assert_user_id_ptr(assert, 0) + fido_->assert_user_id_len(assert, 0));
        }
        break;
      }
      case FIDO_ERR_PIN_REQUIRED: result.status = Status::pinRequired; break;
      case FIDO_ERR_PIN_INVALID: result.status = Status::pinInvalid; break;
      // A cancel() from another thread surfaces here, and a refusal on the key is reported the
      // same way.
      case FIDO_ERR_KEEPALIVE_CANCEL:
      case FIDO_ERR_OPERATION_DENIED: result.status = Status::canceled; break;
      case FIDO_ERR_ACTION_TIMEOUT:
      case FIDO_ERR_USER_ACTION_TIMEOUT: result.status = Status::timeout; break;
      case FIDO_ERR_NO_CREDENTIALS: result.status = Status::other; result.errorText = "no passkey for this site on the key"; break;
      default: result.status = Status::other; result.errorText = fido_->strerr(rc); break;
    }
    fido_->assert_free(&assert);
    return result;
  }

  // Makes a pending dev_get_assert return early. Without an open key it does nothing, and while
  // open() runs it waits for the lock.
  void cancel() override {
    std::lock_guard guard(lock_);
    if (fido_ && dev_) fido_->dev_cancel(dev_);
  }

 private:
  std::string unavailable_;
  // Borrowed from fidoLibrary's static and never freed here; null means security keys are
  // unavailable.
  const FidoLibrary* fido_;
  // Guards dev_, not the assertion call itself.
  std::mutex lock_;
  fido_dev_t* dev_ = nullptr;
};

}  // namespace

// The first call loads the library. A failed load still yields a device, whose open() answers
// unavailable with the reason.
std::unique_ptr<FidoDevice> makeLibFidoDevice() { return std::make_unique<LibFidoDevice>(); }

}  // namespace orvek

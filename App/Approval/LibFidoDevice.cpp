// The security key behind FidoDevice through libfido2: the first key listed, one assertion per call, cancel from
// another thread while the key waits for a touch.

#include <fido.h>

#include <atomic>
#include <mutex>

#include "App/Approval/Passkey.h"

namespace orvek {

namespace {

// The library hands the authenticator data CBOR-wrapped as a byte string; the service reads the raw bytes.
Bytes unwrapByteString(const unsigned char* data, std::size_t size) {
  if (!data || size == 0) return {};
  const unsigned char head = data[0];
  if ((head >> 5) != 2) return Bytes(data, data + size);
  std::size_t info = head & 0x1F, offset = 1, length = info;
  if (info >= 24 && info <= 27) {
    const std::size_t n = std::size_t{1} << (info - 24);
    if (size < 1 + n) return {};
    length = 0;
    for (std::size_t i = 0; i < n; ++i) length = (length << 8) | data[1 + i];
    offset = 1 + n;
  } else if (info > 27) {
    return {};
  }
  if (size - offset < length) return {};
  return Bytes(data + offset, data + offset + length);
}

class LibFidoDevice final : public FidoDevice {
 public:
  LibFidoDevice() { fido_init(0); }
  ~LibFidoDevice() override {
    std::lock_guard guard(lock_);
    if (dev_) {
      fido_dev_close(dev_);
      fido_dev_free(&dev_);
    }
  }

  bool open() override {
    std::lock_guard guard(lock_);
    if (dev_) return true;
    fido_dev_info_t* list = fido_dev_info_new(16);
    std::size_t found = 0;
    bool opened = false;
    if (list && fido_dev_info_manifest(list, 16, &found) == FIDO_OK && found > 0) {
      const fido_dev_info_t* info = fido_dev_info_ptr(list, 0);
      dev_ = fido_dev_new();
      if (dev_ && fido_dev_open(dev_, fido_dev_info_path(info)) == FIDO_OK) {
        opened = true;
      } else if (dev_) {
        fido_dev_free(&dev_);
      }
    }
    fido_dev_info_free(&list, 16);
    return opened;
  }

  Result getAssertion(const Request& request) override {
    fido_dev_t* dev = nullptr;
    {
      std::lock_guard guard(lock_);
      dev = dev_;
    }
    Result result;
    if (!dev) {
      result.status = Status::noDevice;
      return result;
    }
    fido_assert_t* assert = fido_assert_new();
    fido_assert_set_rp(assert, request.rpID.c_str());
    fido_assert_set_clientdata_hash(assert, request.clientDataHash.data(), request.clientDataHash.size());
    for (const auto& id : request.allowedCredentialIDs) fido_assert_allow_cred(assert, id.data(), id.size());
    fido_assert_set_uv(assert, request.userVerification ? FIDO_OPT_TRUE : FIDO_OPT_OMIT);
    const int rc = fido_dev_get_assert(dev, assert, request.pin.empty() ? nullptr : request.pin.c_str());
    switch (rc) {
      case FIDO_OK: {
        result.status = Status::ok;
        result.credentialID.assign(fido_assert_id_ptr(assert, 0), fido_assert_id_ptr(assert, 0) + fido_assert_id_len(assert, 0));
        result.authenticatorData = unwrapByteString(fido_assert_authdata_ptr(assert, 0), fido_assert_authdata_len(assert, 0));
        result.signature.assign(fido_assert_sig_ptr(assert, 0), fido_assert_sig_ptr(assert, 0) + fido_assert_sig_len(assert, 0));
        if (fido_assert_user_id_len(assert, 0) > 0) {
          result.userHandle = Bytes(fido_assert_user_id_ptr(assert, 0),
                                    fido_assert_user_id_ptr(assert, 0) + fido_assert_user_id_len(assert, 0));
        }
        break;
      }
      case FIDO_ERR_PIN_REQUIRED: result.status = Status::pinRequired; break;
      case FIDO_ERR_PIN_INVALID: result.status = Status::pinInvalid; break;
      case FIDO_ERR_KEEPALIVE_CANCEL:
      case FIDO_ERR_OPERATION_DENIED: result.status = Status::canceled; break;
      case FIDO_ERR_ACTION_TIMEOUT:
      case FIDO_ERR_USER_ACTION_TIMEOUT: result.status = Status::timeout; break;
      case FIDO_ERR_NO_CREDENTIALS: result.status = Status::other; result.errorText = "no passkey for this site on the key"; break;
      default: result.status = Status::other; result.errorText = fido_strerr(rc); break;
    }
    fido_assert_free(&assert);
    return result;
  }

  void cancel() override {
    std::lock_guard guard(lock_);
    if (dev_) fido_dev_cancel(dev_);
  }

 private:
  std::mutex lock_;
  fido_dev_t* dev_ = nullptr;
};

}  // namespace

std::unique_ptr<FidoDevice> makeLibFidoDevice() { return std::make_unique<LibFidoDevice>(); }

}  // namespace orvek

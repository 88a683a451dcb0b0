/*
 * Takes the next frame from a camera source and encodes it as JPEG on a dedicated executor, so the
 * caller's thread does not do the encoding. The source comes from the media module, or is a
 * substitute that reports the load error once started. Failures surface as CameraStillError, and
 * an empty byte array from the encoder becomes captureFailed.
 */
#include "App/Camera/CameraStill.h"

#include <QtCore/QBuffer>
#include <QtGui/QImageWriter>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "AppCore/MediaModule.h"
#include "Platform/Logging.h"
#include "Platform/SerialExecutor.h"

namespace orvek {

namespace {

const char* cameraErrorText(CameraError code) {
  switch (code) {
    case CameraError::noCamera: return "no camera";
    case CameraError::couldNotStart: return "the camera could not start";
    case CameraError::captureFailed: return "the photo failed";
  }
  return "camera error";
}

}  // namespace

// The base class is initialized first, so the message is built from the parameter before the last
// initializer moves it into the member.
CameraStillError::CameraStillError(CameraError code, std::string detail)
    : std::runtime_error(detail.empty() ? std::string(cameraErrorText(code))
                                        : std::string(cameraErrorText(code)) + ": " + detail),
      code(code),
      detail(std::move(detail)) {}

CameraSource::~CameraSource() = default;

platform::SerialExecutor& cameraExecutor() {
  // Allocated once and never deleted, so no destructor runs at exit while work might still use it.
  static auto* executor = new platform::SerialExecutor("camera-still");
  return *executor;
}

namespace {

// Where the media module cannot be loaded: the camera says so when it is started.
class UnavailableCameraSource final : public CameraSource {
 public:
  explicit UnavailableCameraSource(std::string error) : error_(std::move(error)) {}
  QCoro::Task<void> start() override {
    platform::Logger("camera").error("the camera cannot start: " + error_);
    throw CameraStillError(CameraError::couldNotStart, error_);
    // Never reached, but it makes the function a coroutine, so the error arrives through the
    // awaited task instead of being thrown from the call itself.
    co_return;
  }
  QCoro::Task<QImage> nextFrame() override {
    throw CameraStillError(CameraError::captureFailed);
    co_return QImage();
  }
  QCoro::Task<void> stop() override { co_return; }
  QImage latestFrame() const override { return {}; }
  std::uint64_t frameCount() const override { return 0; }

 private:
  std::string error_;
};

}  // namespace

std::unique_ptr<CameraSource> GStreamerCameraSource::make() {
  std::string error;
  if (const MediaModule* media = mediaModule(&error)) return media->makeCameraSource();
  return std::make_unique<UnavailableCameraSource>(std::move(error));
}

CameraStill::CameraStill(std::unique_ptr<CameraSource> source) : source_(std::move(source)) {}

QCoro::Task<void> CameraStill::start() { co_await source_->start(); }

QCoro::Task<QByteArray> CameraStill::capture() {
  QImage frame = co_await source_->nextFrame();
  // The work is a named local: a capturing lambda made inside the await expression is destroyed twice by GCC 12.
  auto encode = [frame = std::move(frame)] { return encodeJPEG(frame); };
  QByteArray bytes = co_await platform::runOn(cameraExecutor(), std::move(encode));
  if (bytes.isEmpty()) throw CameraStillError(CameraError::captureFailed);
  co_return bytes;
}

QCoro::Task<void> CameraStill::stop() { co_await source_->stop(); }

QByteArray CameraStill::encodeJPEG(const QImage& frame) {
  QByteArray bytes;
  // A null frame gives empty bytes, which capture() turns into an error.
  if (frame.isNull()) return bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(90);
  // RGB32 has no alpha channel, as JPEG has none. Clearing on failure keeps a partly written file
  // from passing as a photo.
  if (!writer.write(frame.convertToFormat(QImage::Format_RGB32))) bytes.clear();
  return bytes;
}

}  // namespace orvek

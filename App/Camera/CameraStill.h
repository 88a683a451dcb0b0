#pragma once

// One still photo from a camera. A CameraSource delivers frames (GStreamer from the first video device in the app, a
// scripted source in tests); CameraStill starts and stops it, shows its newest frame as the preview, and turns the
// next frame into the bytes of a JPEG file, encoded once.
//
//   CameraStill still(GStreamerCameraSource::make());
//   co_await still.start();                    // throws CameraStillError (noCamera, couldNotStart)
//   QByteArray jpeg = co_await still.capture();  // throws CameraStillError(captureFailed)
//   co_await still.stop();

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtGui/QImage>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
class SerialExecutor;
}

namespace orvek {

enum class CameraError { noCamera, couldNotStart, captureFailed };

class CameraStillError : public std::runtime_error {
 public:
  explicit CameraStillError(CameraError code, std::string detail = {});
  CameraError code;
  // Why, where the code alone does not say it (the camera's libraries cannot be loaded); empty otherwise.
  std::string detail;
};

class CameraSource {
 public:
  virtual ~CameraSource();
  // Starts delivering frames. Throws CameraStillError: noCamera without a video device, couldNotStart otherwise.
  virtual QCoro::Task<void> start() = 0;
  // The next frame that arrives after the call. Throws CameraStillError(captureFailed) when none comes in time or
  // the source is not running.
  virtual QCoro::Task<QImage> nextFrame() = 0;
  // Stops the frames. Harmless when stopped already.
  virtual QCoro::Task<void> stop() = 0;
  // The newest frame (null before the first) and a counter that grows with every frame; any thread.
  virtual QImage latestFrame() const = 0;
  virtual std::uint64_t frameCount() const = 0;
};

class CameraStill {
 public:
  explicit CameraStill(std::unique_ptr<CameraSource> source);

  QCoro::Task<void> start();
  // The next frame as the bytes of a JPEG file.
  QCoro::Task<QByteArray> capture();
  QCoro::Task<void> stop();

  QImage previewFrame() const { return source_->latestFrame(); }
  std::uint64_t frameCount() const { return source_->frameCount(); }

  static QByteArray encodeJPEG(const QImage& frame);

 private:
  std::shared_ptr<CameraSource> source_;
};

// Where the blocking camera work runs (GStreamer's waits, the JPEG encoding), never on the main thread.
platform::SerialExecutor& cameraExecutor();

// A video capture device the desktop offers.
struct CameraDevice {
  std::string name;
  std::string path;  // the V4L2 device node
};
// The video sources GStreamer's device monitor finds, in its order.
std::vector<CameraDevice> videoCaptureDevices();

class GStreamerCameraSource final : public CameraSource {
 public:
  // `sourceElement` is the capture element's factory name: "v4l2src" in the app, on the first device of
  // videoCaptureDevices() (none: noCamera); any other element (tests: "videotestsrc") runs without a device.
  explicit GStreamerCameraSource(std::string sourceElement = "v4l2src");
  ~GStreamerCameraSource() override;

  // The app's camera, from the media module (MediaModule.h); where that cannot be loaded, a source whose start
  // fails with couldNotStart.
  static std::unique_ptr<CameraSource> make();

  QCoro::Task<void> start() override;
  QCoro::Task<QImage> nextFrame() override;
  QCoro::Task<void> stop() override;
  QImage latestFrame() const override;
  std::uint64_t frameCount() const override;

  struct Shared;

 private:
  std::string sourceElement_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvek

/*
 * Makes a still picture of a movie by letting playbin preroll in PAUSED, so nothing plays, and
 * turning the frame its appsink holds into a QImage. A missing element, a failed or timed-out
 * preroll and an unusable frame all end in an empty result.
 */
#include "App/Media/MediaParts.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QtCore/QUrl>

namespace orvek {

std::optional<QImage> gstreamerMovieThumbnail(const std::filesystem::path& file, int maxSize) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  // Built element by element: the file's name never becomes part of a pipeline description.
  GstElement* pipeline = gst_element_factory_make("playbin", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  // Swallows the movie's sound, so no audio device is opened.
  GstElement* audio = gst_element_factory_make("fakesink", nullptr);
  if (!pipeline || !sink || !audio) {
    if (pipeline) gst_object_unref(pipeline);
    if (sink) gst_object_unref(sink);
    if (audio) gst_object_unref(audio);
    return std::nullopt;
  }
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", nullptr);
  g_object_set(sink, "caps", caps, "sync", FALSE, nullptr);
  gst_caps_unref(caps);
  // Encoding keeps characters such as spaces or # from breaking the URI: "a b.mp4" ends in
  // "a%20b.mp4".
  const QByteArray uri = QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded();
  g_object_set(pipeline, "uri", uri.constData(), "video-sink", sink, "audio-sink", audio, nullptr);
  std::optional<QImage> out;
  if (gst_element_set_state(pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE &&
      gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS) {
    if (GstSample* sample = gst_app_sink_try_pull_preroll(GST_APP_SINK(sink), 2 * GST_SECOND)) {
      GstCaps* got = gst_sample_get_caps(sample);
      GstStructure* s = got ? gst_caps_get_structure(got, 0) : nullptr;
      int width = 0, height = 0;
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      GstMapInfo map;
      if (s && gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height) && width > 0 &&
          height > 0 && buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // Derives the bytes per row from the mapped size: 640 by 360 in RGBA is 921600 bytes, so
        // 2560 a row, exactly 640 * 4. A smaller result would let QImage read past the buffer.
        const qsizetype stride = static_cast<qsizetype>(map.size) / height;
        if (stride >= width * 4) {
          // This image only borrows the mapped memory, and scaled() may return it unchanged when
          // the size already fits, so copy() detaches the result before the unmap. With maxSize
          // 320, a 1920 by 1080 frame becomes 320 by 180.
          QImage frame(map.data, width, height, stride, QImage::Format_RGBA8888);
          out = frame.scaled(maxSize, maxSize, Qt::KeepAspectRatio, Qt::SmoothTransformation).copy();
        }
        gst_buffer_unmap(buffer, &map);
      }
      gst_sample_unref(sample);
    }
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return out;
}

}  // namespace orvek

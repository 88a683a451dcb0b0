// Speech for audio tests, made at test time with espeak-ng and sox (scripts/install-deps.sh installs both).
//
//   auto speech = testsupport::makeSpeech(dir, "Hello there.", 24000);   // empty path without the tools
//   speech.samples        // the utterance, mono float at `rate`
//   speech.wav            // the same as a 16-bit WAV file
//   testsupport::paddedSpeechWav(speech, 0.5, 1.0)   // with silence before and after
#pragma once

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

struct Speech {
  std::string wav;
  int rate = 0;
  std::vector<float> samples;
};

// The mono 16-bit samples of a WAV file's data chunk as floats.
inline std::vector<float> wavSamples(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  qsizetype at = 12;
  while (at + 8 <= bytes.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.constData() + at + 4, 4);
    if (bytes.mid(at, 4) == "data") {
      const std::size_t n = std::min<std::size_t>(size, static_cast<std::size_t>(bytes.size() - at - 8)) / 2;
      std::vector<float> out(n);
      for (std::size_t i = 0; i < n; ++i) {
        std::int16_t v = 0;
        std::memcpy(&v, bytes.constData() + at + 8 + 2 * i, 2);
        out[i] = static_cast<float>(v) / 32768.0f;
      }
      return out;
    }
    at += 8 + static_cast<qsizetype>(size) + (size & 1);
  }
  return {};
}

inline Speech makeSpeech(const std::string& folder, const std::string& text, int rate) {
  const QString espeak = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
  const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
  if (espeak.isEmpty() || sox.isEmpty()) return {};
  const std::string raw = folder + "/espeak-" + std::to_string(rate) + ".wav";
  const std::string wav = folder + "/speech-" + std::to_string(rate) + ".wav";
  const bool made =
      QProcess::execute(espeak, {QStringLiteral("-w"), QString::fromStdString(raw), QString::fromStdString(text)}) ==
          0 &&
      QProcess::execute(sox, {QString::fromStdString(raw), QStringLiteral("-r"), QString::number(rate),
                              QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                              QString::fromStdString(wav)}) == 0;
  if (!made) return {};
  return Speech{wav, rate, wavSamples(wav)};
}

// The utterance with `before` and `after` seconds of silence around it, as a WAV file beside it.
inline std::string paddedSpeechWav(const Speech& speech, double before, double after) {
  const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
  const std::string out = speech.wav.substr(0, speech.wav.size() - 4) + "-padded.wav";
  const bool made = QProcess::execute(sox, {QString::fromStdString(speech.wav), QString::fromStdString(out),
                                            QStringLiteral("pad"), QString::number(before),
                                            QString::number(after)}) == 0;
  return made ? out : std::string();
}

}  // namespace testsupport

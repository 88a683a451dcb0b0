#pragma once

// A microphone for tests of what is done with a recording: it writes a few bytes into its file instead of capturing.

#include <filesystem>
#include <fstream>

#include "App/Recording/MicrophoneSource.h"

namespace orvek {

class FileMicrophone final : public MicrophoneSource {
 public:
  QCoro::Task<void> start(std::filesystem::path file) override {
    file_ = std::move(file);
    std::ofstream(file_) << "";
    co_return;
  }
  QCoro::Task<void> stop() override {
    std::ofstream(file_) << "recorded audio";
    co_return;
  }

 private:
  std::filesystem::path file_;
};

}  // namespace orvek

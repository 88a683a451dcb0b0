#pragma once

#include <stdexcept>

namespace orvek {

// Why a capture could not start or finish; the text is shown to the user.
class MicrophoneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace orvek

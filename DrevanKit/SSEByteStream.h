#pragma once

// The byte source under every agent event stream: one streaming HTTP request on a session of its own, whose body
// arrives as byte chunks in order. Any answer status other than 200 ends the stream with APIError::badStatus; a
// request cancelled by its reader ends it without an error.

#include <cstdint>
#include <functional>

#include <QtCore/QByteArray>

#include "Platform/AsyncChannel.h"
#include "Platform/Net/UrlRequest.h"
#include "Platform/Net/UrlSession.h"

namespace DrevanKit {

struct SSEByteStream {
  SSEByteStream() = delete;

  // Starts the request at once on the calling thread's executor. `onBytes` (optional) is told the length of every
  // chunk as it arrives. Dropping or cancelling the returned channel cancels the request.
  static platform::AsyncChannel<QByteArray> bytes(const platform::UrlRequest& request,
                                                  const platform::UrlSessionConfiguration& configuration,
                                                  std::function<void(std::int64_t)> onBytes = {});
};

}  // namespace DrevanKit

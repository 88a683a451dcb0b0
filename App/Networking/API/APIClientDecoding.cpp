#include "App/Networking/API/APIClient.h"

#include "DrevanWire/APIWireDecoding.h"
#include "Platform/SerialExecutor.h"

namespace orvek {

namespace {

// The thread replies are decoded on. It lives as long as the process: decodes may still be running when statics
// are torn down at exit.
platform::SerialExecutor& decodingExecutor() {
  static auto* executor = new platform::SerialExecutor("api-decode");
  return *executor;
}

}  // namespace

platform::Instant APIClient::decodeDate(const platform::JsonValue& value) {
  return DrevanWire::APIWireDecoding::decodeDate(value);
}

QCoro::Task<void> APIClient::runOffMain(std::function<void()> work) {
  co_await decodingExecutor().run(std::move(work));
}

}  // namespace orvek

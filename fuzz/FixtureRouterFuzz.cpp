// The fixture router on arbitrary requests: any method, host, path, query, authorization and body is answered at
// most once (or left open as a stream or a pending time-out), never crashes, and deferred work stays on the clock.

#include <QString>
#include <QUrl>

#include <memory>
#include <string>

#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/Fixtures/UITestFixtureURLProtocol.h"
#include "Platform/VirtualScheduler.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Never reports itself stopped, so a callback that arrives after stopLoading is still counted.
class CountingClient final : public platform::UrlProtocolClient {
 public:
  void didReceiveResponse(platform::UrlResponse) override { ++heads; }
  void didLoadData(QByteArray) override {}
  void didFinishLoading() override { ++ends; }
  // Failing and finishing share one counter, so a request that does both reaches 2 and trips the
  // check.
  void didFail(platform::UrlError) override { ++ends; }
  bool isStopped() const override { return false; }
  int heads = 0;
  int ends = 0;
};

const char* const kMethods[] = {"GET", "POST", "DELETE", "PUT", ""};

// The remainder picks the host: 7 gives 2, the beta VM, and 9 gives 4, which falls to the default.
std::string host(const orvek::FixtureEnv& env, std::uint8_t pick) {
  switch (pick % 5) {
    case 0: return std::string(orvek::kFixtureServiceHost);
    case 1: return orvek::fixtureVMHost(env.alphaVMName());
    case 2: return orvek::fixtureVMHost(env.betaVMName());
    case 3: return env.alphaVMName() + std::string(orvek::kFixtureTerminalHostSuffix);
    default: return orvek::fixtureVMHost(orvek::kFixtureSharedWebVMName);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // These statics outlive each input, so backend state carries over to the next. The clock comes
  // first because the other two point to it, and statics are destroyed in reverse order.
  static platform::VirtualScheduler clock;
  static platform::ScopedScheduler installed(clock);
  static const auto backend =
      orvek::makeFixtureBackend(platform::AppContext(platform::AppContext::Services{.scheduler = &clock}));
  orvekfuzz::Reader in(data, size);
  const auto method = kMethods[in.byte() % 5];
  const auto hostName = host(backend->env(), in.byte());
  // 0 signs as the primary owner, 1 as the second, and 2 sends no Authorization header. An empty
  // input reads as 0 throughout.
  const auto auth = in.byte() % 3;
  // The rest: the path (and query) up to the first NUL, the body after it.
  const auto rest = in.rest();
  // With no NUL, substr(0, npos) takes everything as the target and the body is empty.
  const auto split = rest.find('\0');
  const auto target = rest.substr(0, split);
  const auto body = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

  // No slash is added after the host, so a target such as "x/y" lengthens the host name instead of
  // starting a path.
  platform::UrlRequest request(QUrl("https://" + QString::fromStdString(hostName) +
                                    QString::fromUtf8(target.data(), static_cast<qsizetype>(target.size()))));
  request.httpMethod = method;
  if (auth < 2) {
    request.setHeader("Authorization", orvek::UITestFixtureData::authorizationHeader(
                                           backend->env(), auth == 0 ? orvek::FixtureOwner::primary : orvek::FixtureOwner::second));
  }
  request.httpBody = QByteArray(body.data(), static_cast<qsizetype>(body.size()));
  auto proto = std::make_shared<orvek::UITestFixtureURLProtocol>(backend);
  auto client = std::make_shared<CountingClient>();
  proto->startLoading(request, client);
  // Virtual time: work due within three seconds runs without waiting. Zero counts pass too, as for
  // a stream left open.
  clock.advance(3.0);
  orvekfuzz::check(client->heads <= 1 && client->ends <= 1, "a request was answered twice");
  proto->stopLoading();
  // The counts are not reset at the stop, so a second head or end in these two minutes aborts the
  // run.
  clock.advance(120.0);
  orvekfuzz::check(client->heads <= 1 && client->ends <= 1, "a stopped request was answered");
  return 0;
}

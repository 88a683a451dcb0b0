#include "App/Fixtures/UITestFixtureURLProtocol.h"

#include <boost/json.hpp>

#include "Platform/Json.h"
#include "Platform/Logging.h"

namespace orvek {

// Answers every claimed request with the no-route answer: 404 and a JSON body naming the request.
void routeFixtureRequest(const std::shared_ptr<UITestFixtureURLProtocol>& proto) {
  static const platform::Logger log("fixture");
  const auto& request = proto->request();
  const auto host = request.url.host().toStdString();
  const auto path = request.url.path().toStdString();
  log.info("[UITestFixtureURLProtocol] UNHANDLED " + request.httpMethod + " " + host + path);
  boost::json::object body{{"error", "fixture mode: no route"},
                           {"method", request.httpMethod},
                           {"host", host},
                           {"path", path}};
  const auto text = platform::writeJson(body, {.sortedKeys = true});
  auto client = proto->client();
  if (!client || proto->stopped()) return;
  platform::UrlHeaders headers;
  headers.set("Content-Type", "application/json");
  client->didReceiveResponse(platform::UrlResponse::http(request.url, 404, std::move(headers)));
  client->didLoadData(QByteArray::fromStdString(text));
  client->didFinishLoading();
}

}  // namespace orvek

#pragma once

// URLs of requests to an agent server (or the service): a base URL plus an endpoint path and query items.
//
//   QUrl url = orvek::URLBuilder::url(vm.drevanURL, "api/models", {{"limit", "20"}});   // throws URLBuilderError
//   auto link = orvek::URLBuilder::addingShareQuery(portLink, shareToken);            // nothing for a bad link
//
// url() accepts only bases with the scheme "http" or "https" (as written, lower case) and a host; any other base
// fails with URLBuilderError carrying the base as given ("Bad Drevan URL: <base>"). One trailing "/" of the base
// path is dropped and the endpoint path is joined with one "/". Query items follow the base's own items; every "+"
// of the query is sent as "%2B". Without items the base's query stays byte for byte. The agent client builds its
// URLs with the same rules (DrevanKit::DrevanURLBuilder), which this calls.

#include <QtCore/QUrl>
#include <optional>
#include <string>
#include <vector>

#include "DrevanKit/APIError.h"

namespace orvek {

using URLBuilderError = DrevanKit::URLBuilderError;
using URLQueryItem = DrevanKit::URLQueryItem;

namespace URLBuilder {

QUrl url(const std::string& base, const std::string& path, const std::vector<URLQueryItem>& queryItems = {});

// The link with the query item "share" = `share` appended after its own items; the link as parsed (query unchanged)
// without a share value; nothing when the text does not parse or has no host.
std::optional<QUrl> addingShareQuery(const std::string& urlText, const std::optional<std::string>& share);

}  // namespace URLBuilder

}  // namespace orvek

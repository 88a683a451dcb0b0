#pragma once

// The definition of APIClient::decodeResponse, for the .cpp files that decode replies. Pulls in Boost.JSON: include
// it from .cpp files only.

#include <string_view>
#include <utility>

#include "App/Networking/API/APIClient.h"
#include "DrevanWire/APIWireDecoding.h"
#include "Platform/Json.h"

namespace orvek {

template <class T>
QCoro::Task<T> APIClient::decodeResponse(QByteArray body) {
  std::optional<T> value;
  co_await runOffMain([&value, &body] {
    // A fresh decoder per reply: the wire options only carry the date rule, which keeps no state.
    value.emplace(DrevanWire::APIWireDecoding::decode<T>(
        std::string_view(body.constData(), static_cast<std::size_t>(body.size()))));
  });
  co_return std::move(*value);
}

// ---- Service command with a JSON reply ----

template <class T>
QCoro::Task<T> APIClient::execJSON(std::string commandLine) const {
  QByteArray body = co_await exec(std::move(commandLine));
  co_return co_await decodeResponse<T>(std::move(body));
}

}  // namespace orvek

// The outcome of an agent call as one comparable text, for tables of cases.
#pragma once

#include <exception>
#include <string>

#include "App/Networking/API/AgentMaintenance.h"
#include "DrevanKit/APIError.h"
#include "Platform/Json.h"
#include "Platform/Net/UrlError.h"

namespace apitest {

// "ok", "status N", "missing" (the agent lacks the endpoint), "server: <text>", "url", "decode", "binary",
// "timeout" or "transport"; anything else is "other: <text>".
template <class F>
std::string outcomeOf(F&& f) {
  using DrevanKit::APIError;
  try {
    f();
    return "ok";
  } catch (const APIError& e) {
    switch (e.kind()) {
      case APIError::Kind::badStatus: return "status " + std::to_string(e.statusCode());
      case APIError::Kind::drevanEndpointMissing: return "missing";
      case APIError::Kind::serverMessage: return "server: " + e.text();
      case APIError::Kind::badDrevanURL: return "url";
      default: return "api";
    }
  } catch (const orvek::FileNotTextError&) {
    return "binary";
  } catch (const platform::JsonError&) {
    return "decode";
  } catch (const platform::UrlError& e) {
    return e.code() == platform::UrlErrorCode::timedOut ? "timeout" : "transport";
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

}  // namespace apitest

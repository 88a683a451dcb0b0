/*
 * Gives each URL error code its fixed user-facing text and builds the exception around it. The
 * constructor passes that text to std::runtime_error, so what() depends on the code alone; the
 * failing URL and the transport's detail are stored beside it and do not appear in the message.
 */
#include "Platform/Net/UrlError.h"

namespace platform {

UrlError::UrlError(UrlErrorCode code, std::string failingUrl, std::string detail)
    : std::runtime_error(std::string(describe(code))),
      code_(code),
      failingUrl_(std::move(failingUrl)),
      detail_(std::move(detail)) {}

// The returned view points at string literals, so it stays valid for the whole run.
std::string_view UrlError::describe(UrlErrorCode code) {
  switch (code) {
    case UrlErrorCode::cancelled: return "cancelled";
    case UrlErrorCode::badUrl: return "bad URL";
    case UrlErrorCode::timedOut: return "The request timed out.";
    case UrlErrorCode::unsupportedUrl: return "unsupported URL";
    case UrlErrorCode::cannotFindHost: return "A server with the specified hostname could not be found.";
    case UrlErrorCode::cannotConnectToHost: return "Could not connect to the server.";
    case UrlErrorCode::networkConnectionLost: return "The network connection was lost.";
    case UrlErrorCode::httpTooManyRedirects: return "too many HTTP redirects";
    case UrlErrorCode::notConnectedToInternet: return "The Internet connection appears to be offline.";
    case UrlErrorCode::badServerResponse: return "The server returned an invalid response.";
    case UrlErrorCode::cannotParseResponse: return "cannot parse response";
    case UrlErrorCode::fileDoesNotExist: return "The file does not exist.";
    case UrlErrorCode::secureConnectionFailed:
      return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case UrlErrorCode::serverCertificateUntrusted: return "The certificate for this server is invalid.";
    case UrlErrorCode::cannotWriteToFile: return "The file could not be written.";
    // Leaves the switch for the shared fallback, which also serves an integer cast to the enum
    // that matches none of the codes.
    case UrlErrorCode::unknown: break;
  }
  return "An unknown error occurred.";
}

}  // namespace platform

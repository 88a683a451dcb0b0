#pragma once

// Fixture mode's web content inside WebEngine (UITestFixtureWebContent.h says what it answers): the fixture scheme,
// and a profile's request interceptor and scheme handler that answer from the fixture backend.

#include <memory>

class QWebEngineProfile;

namespace orvek {
class FixtureBackend;
}

namespace orvek::fixtureweb {

// Registers the scheme with WebEngine; must run before the first web engine object is made; runs at most once.
void registerSchemes();

// Installs the interceptor and the scheme handler, answering from the backend, on a profile; does nothing without
// a backend (outside fixture mode).
void installOn(QWebEngineProfile* profile, std::shared_ptr<FixtureBackend> backend);

}  // namespace orvek::fixtureweb

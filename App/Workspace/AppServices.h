#pragma once

// What the app hands every feature when it installs it into the workspace registry. Made once by `main` (and by the
// UI test driver for its own app); features keep what they take from it for the life of the app.
//
//   orvek::AppServices services;
//   orvek::WorkspaceRegistry registry;
//   orvek::installHomeFeed(services, registry);

namespace orvek {

struct AppServices {};

}  // namespace orvek

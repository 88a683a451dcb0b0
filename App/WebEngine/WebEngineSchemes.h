#pragma once

// The URL schemes of the module's web views (the rich views' and, with fixtures, the fixture web content's). The
// module registers them when it is first asked for its functions; a program that makes web engine objects of its own
// before that (a test) registers them first.

namespace orvek::webengine {

void registerSchemes();

}  // namespace orvek::webengine

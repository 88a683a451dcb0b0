// Router step 25: the routes of one conversation, "/drevan/api/conversation/<id>[/<sub-path>]".

#include "App/Fixtures/FixtureRouter.h"

namespace orvek::fixtureroutes {

bool oneConversation(FixtureRequest&) { return false; }

}  // namespace orvek::fixtureroutes

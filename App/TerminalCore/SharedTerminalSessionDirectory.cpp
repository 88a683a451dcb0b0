#include "App/TerminalCore/SharedTerminalSessionDirectory.h"

namespace orvek {

TerminalSessionDirectory& sharedTerminalSessionDirectory() {
  static TerminalSessionDirectory directory;
  return directory;
}

}  // namespace orvek

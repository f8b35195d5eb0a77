// GNUstep's main menu, never drawn: see newMainMenu in gnustep.hpp.
#include "toolkit/appkit/gnustep.hpp"

// GNUstep shows its main menu, and every submenu it opens, through -display; the key equivalents
// are found without it.
@interface DDUndrawnMenu : NSMenu
@end

@implementation DDUndrawnMenu
- (void)display {
}
@end

namespace toolkit::platform::detail {

NSMenu* newUndrawnMenu() {
    return [[DDUndrawnMenu alloc] initWithTitle:@""];
}

}  // namespace toolkit::platform::detail

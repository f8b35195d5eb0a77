// What the AppKit field draws: the string the backend handed it.
#include "tests/toolkit/label_line.hpp"

#include "toolkit/appkit/native.hpp"

#import <AppKit/AppKit.h>

std::string drawnLine(const toolkit::TextField& field) {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    std::string line = toolkit::Native::utf8([(NSTextField*)toolkit::Native::view(field) stringValue]);
    [pool drain];
    return line;
}

// An autorelease pool for the length of one operation of the AppKit backend. Objective-C++ only.
#pragma once

#import <Foundation/Foundation.h>

namespace toolkit {

// Drains what an operation autoreleased before it returns, whoever called it.
class Pool {
public:
    Pool() : pool_([[NSAutoreleasePool alloc] init]) {}
    ~Pool() { [pool_ drain]; }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

private:
    NSAutoreleasePool* pool_;
};

}  // namespace toolkit

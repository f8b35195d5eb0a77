// The loop driver over AppKit: the steps on timers of the application's own run loop.
#include "tests/toolkit/loop_driver.hpp"

#import <AppKit/AppKit.h>

// The timers' target. A plain pointer only: C++ members of an Objective-C object need runtime
// support that the GNU runtime lacks.
@interface DDLoopScript : NSObject {
    LoopScript* script_;
}
- (id)initWithScript:(LoopScript*)script;
- (void)step;
- (void)watchdog;
@end

@implementation DDLoopScript
- (id)initWithScript:(LoopScript*)script {
    self = [super init];
    if (self != nil) script_ = script;
    return self;
}
- (void)step {
    if (script_->next < script_->steps.size()) {
        if (script_->steps[script_->next]()) ++script_->next;
        [self performSelector:@selector(step) withObject:nil afterDelay:0.01];
    }
}
- (void)watchdog {
    script_->watchdogFired = true;
    stopLoop(*script_);
}
@end

int runScript(toolkit::Application& application, LoopScript& script) {
    script.next = 0;
    script.stoppedByScript = false;
    script.watchdogFired = false;
    DDLoopScript* timers = [[DDLoopScript alloc] initWithScript:&script];
    [timers performSelector:@selector(step) withObject:nil afterDelay:0.01];
    [timers performSelector:@selector(watchdog) withObject:nil afterDelay:kWatchdogSeconds];
    const int status = application.run();
    [NSObject cancelPreviousPerformRequestsWithTarget:timers];
    [NSObject cancelPreviousPerformRequestsWithTarget:NSApp];
    [timers release];
    return status;
}

// A timer as well as the stop: GNUstep's loop may sleep until its next timer with an event queued.
void stopLoop(LoopScript& script) {
    script.stoppedByScript = true;
    [NSApp stop:nil];
    [NSApp performSelector:@selector(stop:) withObject:nil afterDelay:0];
}

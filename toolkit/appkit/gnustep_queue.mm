// GNUstep only: a wait for an event takes it as soon as it is in the queue.
//
// GNUstep's display server (GSDisplayServer, 0.29) waits for an event by scanning its queue, then
// running the run loop once, and again. Two things there can leave it asleep with its event queued:
// - The run loop blocks in poll() on the X connection (and only there) even when the event it waits
//   for is already queued: an event queued from a callback of that very run (a timer, a nested event
//   loop that read the X connection meanwhile) makes no descriptor readable.
// - The scan goes on from where the last one ended: when a nested loop takes an event out ahead of
//   that place, everything behind moves up, and the awaited event can land before it.
// So a click was left unhandled until some other input came (a motion of the pointer): its release
// sat in the queue while the button's tracking slept. Cocoa returns the first matching event of
// the queue whenever it is there: so does this wait, which scans the whole queue (a few events) and
// does not let the run loop block while an event that it waits for is queued.
#import <AppKit/AppKit.h>
#import <GNUstepGUI/GSDisplayServer.h>

#include "toolkit/appkit/gnustep.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {
// The masks of the waits under way, the innermost last: only the innermost one's event ends a run,
// so that a nested wait for something else does not stop short while the outer one's event sits
// in the queue.
std::vector<unsigned> waits;
}  // namespace

@interface GSDisplayServer (DDWholeQueueScan)
- (NSEvent*)dd_eventMatchingMask:(unsigned)mask dequeue:(BOOL)flag;
@end

// Ends the run as soon as the wait's event is in the queue. A watcher that merely asks the run loop
// not to block does not end the run (GNUstep's run goes on polling until its limit unless some
// descriptor was ready): this one makes its own pipe readable then, and drains it when told.
// One watcher for every wait: GNUstep keeps one watcher per descriptor and mode, and counts how
// often the same one was added.
@interface DDQueueWatcher : NSObject <RunLoopEvents> {
    GSDisplayServer* server_;
}
- (id)initWithServer:(GSDisplayServer*)server;
@end

namespace {
// One pipe for the process: its read end is what the run loop watches.
int wakePipe[2] = {-1, -1};
bool wakePending = false;

bool haveWakePipe() {
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
    return wakePipe[0] >= 0;
}
}  // namespace

@implementation DDQueueWatcher
- (id)initWithServer:(GSDisplayServer*)server {
    self = [super init];
    if (self != nil) server_ = server;
    return self;
}
- (BOOL)runLoopShouldBlock:(BOOL*)trigger {
    *trigger = NO;
    if (!wakePending && !waits.empty() && [server_ dd_eventMatchingMask:waits.back() dequeue:NO] != nil) {
        const char byte = 0;
        wakePending = ::write(wakePipe[1], &byte, 1) == 1;
    }
    return YES;  // poll() returns at once when the pipe holds a byte
}
- (void)receivedEvent:(void*)data type:(RunLoopEventType)type extra:(void*)extra forMode:(NSString*)mode {
    (void)data;
    (void)type;
    (void)extra;
    (void)mode;
    char bytes[16];
    while (::read(wakePipe[0], bytes, sizeof bytes) > 0) {
    }
    wakePending = false;
}
@end

@implementation GSDisplayServer (DDWholeQueueScan)

- (NSEvent*)dd_eventMatchingMask:(unsigned)mask dequeue:(BOOL)flag {
    const NSUInteger count = [event_queue count];
    for (NSUInteger i = 0; i < count; ++i) {
        NSEvent* event = [event_queue objectAtIndex:i];
        if ((mask & NSEventMaskFromType([event type])) == 0) continue;
        [[event retain] autorelease];
        if (flag) [event_queue removeObjectAtIndex:i];
        return event;
    }
    return nil;
}

- (NSEvent*)getEventMatchingMask:(unsigned)mask
                      beforeDate:(NSDate*)limit
                          inMode:(NSString*)mode
                         dequeue:(BOOL)flag {
    NSEvent* event = [self dd_eventMatchingMask:mask dequeue:flag];
    if (event != nil) return event;
    NSRunLoop* loop = [NSRunLoop currentRunLoop];
    static DDQueueWatcher* watcher = nil;  // lives as long as the display server
    const bool watched = haveWakePipe();
    if (watched) {
        if (watcher == nil) watcher = [[DDQueueWatcher alloc] initWithServer:self];
        [loop addEvent:reinterpret_cast<void*>(static_cast<intptr_t>(wakePipe[0]))
                  type:ET_RDESC
               watcher:watcher
               forMode:mode];
    }
    // Popped also when an exception leaves the run.
    struct Wait {
        explicit Wait(unsigned mask) { waits.push_back(mask); }
        ~Wait() { waits.pop_back(); }
        Wait(const Wait&) = delete;
        Wait& operator=(const Wait&) = delete;
    };
    {
        const Wait wait(mask);
        do {
            // NO: no input source at all, nothing can come.
            if (![loop runMode:mode beforeDate:limit]) break;
            event = [self dd_eventMatchingMask:mask dequeue:flag];
        } while (event == nil && [limit timeIntervalSinceNow] > 0.0);
    }
    if (watched) {
        [loop removeEvent:reinterpret_cast<void*>(static_cast<intptr_t>(wakePipe[0]))
                     type:ET_RDESC
                  forMode:mode
                      all:NO];
    }
    return event;
}

@end

namespace toolkit::platform::detail {
// Referenced from the session, so that the linker keeps this file's category.
void takeQueuedEventsAtOnce() {}
}  // namespace toolkit::platform::detail

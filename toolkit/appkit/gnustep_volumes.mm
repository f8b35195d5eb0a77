// GNUstep only: the system's mount and unmount notifications, from Linux's notices of the volumes'
// root (toolkit/volumes_watch.hpp), whose descriptor the run loop watches in its default mode: read
// when the loop is waiting for input anyway, never while a menu is being tracked. See observeVolumes
// in gnustep.hpp.
#import <AppKit/AppKit.h>

#include "base/contract.hpp"
#include "toolkit/appkit/gnustep.hpp"
#include "toolkit/volumes_watch.hpp"

#include <cstdint>
#include <string>

// The run loop's watcher of the descriptor, and what it sends. One for the process: the workspace
// is one. The observer is not retained, as a notification center does not retain its observers.
@interface DDVolumesWatcher : NSObject <RunLoopEvents> {
    toolkit::VolumesWatch* watch_;  // owned; null while nothing is observed
    id observer_;
    SEL action_;
    BOOL mounts_;
    BOOL unmounts_;
}
- (void)observe:(id)observer action:(SEL)action name:(NSString*)name;
- (void)stopObserving:(NSString*)name;
@end

@implementation DDVolumesWatcher

- (void*)descriptor {
    return reinterpret_cast<void*>(static_cast<intptr_t>(watch_->descriptor()));
}

- (void)observe:(id)observer action:(SEL)action name:(NSString*)name {
    observer_ = observer;
    action_ = action;
    if ([name isEqualToString:NSWorkspaceDidMountNotification]) mounts_ = YES;
    if ([name isEqualToString:NSWorkspaceDidUnmountNotification]) unmounts_ = YES;
    if (watch_ != nullptr || !(mounts_ || unmounts_)) return;
    watch_ = new toolkit::VolumesWatch(std::string(macos::kVolumesRoot));
    if (watch_->descriptor() < 0) return;
    [[NSRunLoop currentRunLoop] addEvent:[self descriptor]
                                    type:ET_RDESC
                                 watcher:self
                                 forMode:NSDefaultRunLoopMode];
}

- (void)stopObserving:(NSString*)name {
    if ([name isEqualToString:NSWorkspaceDidMountNotification]) mounts_ = NO;
    if ([name isEqualToString:NSWorkspaceDidUnmountNotification]) unmounts_ = NO;
    if (watch_ == nullptr || mounts_ || unmounts_) return;
    if (watch_->descriptor() >= 0)
        [[NSRunLoop currentRunLoop] removeEvent:[self descriptor]
                                           type:ET_RDESC
                                        forMode:NSDefaultRunLoopMode
                                            all:YES];
    delete watch_;
    watch_ = nullptr;
}

- (void)receivedEvent:(void*)data type:(RunLoopEventType)type extra:(void*)extra forMode:(NSString*)mode {
    (void)data;
    (void)type;
    (void)extra;
    (void)mode;
    if (watch_ == nullptr) return;
    const toolkit::VolumesWatch::Changes changes = watch_->take();
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    if (changes.came && mounts_)
        [observer_ performSelector:action_
                        withObject:[NSNotification notificationWithName:NSWorkspaceDidMountNotification
                                                                 object:nil]];
    if (changes.went && unmounts_)
        [observer_ performSelector:action_
                        withObject:[NSNotification notificationWithName:NSWorkspaceDidUnmountNotification
                                                                 object:nil]];
    [pool drain];
}

@end

namespace toolkit::platform::detail {

namespace {
DDVolumesWatcher* watcher() {
    static DDVolumesWatcher* watcher = [[DDVolumesWatcher alloc] init];  // lives as long as the process
    return watcher;
}
}  // namespace

void observeVolumes(id observer, SEL action, NSString* name) {
    [watcher() observe:observer action:action name:name];
}

void stopObservingVolumes(id observer, NSString* name) {
    (void)observer;  // the one observer: the workspace's
    [watcher() stopObserving:name];
}

}  // namespace toolkit::platform::detail

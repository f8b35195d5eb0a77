// The workspace's notifications over AppKit: NSWorkspace's mount and unmount notifications (on
// GNUstep, what stands in for them: see gnustep.hpp), posted to the observers, and their delivery on
// the run loop's next turn. The observers' rules are the contract's (toolkit/contract.cpp).
#include "toolkit/toolkit.hpp"

#include "toolkit/appkit/gnustep.hpp"
#include "toolkit/appkit/pool.hpp"
#include "toolkit/contract.hpp"

#import <AppKit/AppKit.h>

#include <memory>
#include <string_view>

// What AppKit calls: the system's notifications reach it, and the delivery that it asked for. It
// holds the observers unretained; the source that made it tells it to forget them before they go.
@interface DDWorkspaceObserver : NSObject {
    toolkit::rules::Observers* observers_;
}
- (void)setObservers:(toolkit::rules::Observers*)observers;
- (void)volumesChanged:(NSNotification*)notification;
- (void)deliver;
@end

namespace toolkit {

namespace {

// AppKit's name for one of the workspace's notifications; nil for any other.
NSString* nativeName(std::string_view name) {
    if (name == WorkspaceDidMountNotification) return NSWorkspaceDidMountNotification;
    if (name == WorkspaceDidUnmountNotification) return NSWorkspaceDidUnmountNotification;
    return nil;
}

class AppKitWorkspaceSource : public NotificationSource {
public:
    AppKitWorkspaceSource() : observer_([[DDWorkspaceObserver alloc] init]) {}

    ~AppKitWorkspaceSource() override {
        Pool pool;
        for (std::string_view name : {WorkspaceDidMountNotification, WorkspaceDidUnmountNotification})
            ignore(name);
        [NSObject cancelPreviousPerformRequestsWithTarget:observer_];
        [observer_ setObservers:nullptr];
        [observer_ release];
    }
    AppKitWorkspaceSource(const AppKitWorkspaceSource&) = delete;
    AppKitWorkspaceSource& operator=(const AppKitWorkspaceSource&) = delete;

    void observe(std::string_view name, rules::Observers& observers) override {
        NSString* native = nativeName(name);
        if (native == nil) return;  // the system gives no other
        Pool pool;
        [observer_ setObservers:&observers];
        platform::observeVolumes(observer_, @selector(volumesChanged:), native);
    }

    void ignore(std::string_view name) override {
        NSString* native = nativeName(name);
        if (native == nil) return;
        Pool pool;
        platform::stopObservingVolumes(observer_, native);
    }

    void deliverLater(rules::Observers& observers) override {
        [observer_ setObservers:&observers];
        // In the default mode: not while a pop-up list's menu is open, whose entries the delivery
        // may change.
        [observer_ performSelector:@selector(deliver) withObject:nil afterDelay:0];
    }

private:
    DDWorkspaceObserver* observer_;  // retained
};

}  // namespace

// The workspace's center, with this backend's source.
NotificationCenter::NotificationCenter()
    : observers_(std::make_unique<rules::Observers>(std::make_unique<AppKitWorkspaceSource>())) {}

NotificationCenter::~NotificationCenter() = default;

Workspace& Workspace::sharedWorkspace() {
    static Workspace workspace;
    return workspace;
}

}  // namespace toolkit

@implementation DDWorkspaceObserver

- (void)setObservers:(toolkit::rules::Observers*)observers {
    observers_ = observers;
}

- (void)volumesChanged:(NSNotification*)notification {
    if (observers_ == nullptr) return;
    toolkit::Pool pool;
    NSString* name = [notification name];
    if ([name isEqualToString:NSWorkspaceDidMountNotification]) {
        observers_->post(toolkit::WorkspaceDidMountNotification);
    } else if ([name isEqualToString:NSWorkspaceDidUnmountNotification]) {
        observers_->post(toolkit::WorkspaceDidUnmountNotification);
    }
}

- (void)deliver {
    if (observers_ == nullptr) return;
    toolkit::Pool pool;
    observers_->deliver();
}

@end

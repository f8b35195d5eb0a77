// The application over AppKit: its delegate, its run and its end, and what launching does.
#include "toolkit/toolkit.hpp"

#include "toolkit/appkit/gnustep.hpp"
#include "toolkit/appkit/native.hpp"
#include "toolkit/appkit/pool.hpp"
#include "toolkit/contract.hpp"

#import <AppKit/AppKit.h>

#include <algorithm>
#include <optional>
#include <vector>

// The application's delegate: it hands the closing of the last window to the contract, brings the
// window forward once launching is over, and ends the event loop instead of the process when the
// application was told to end (see applicationShouldTerminate:). The keys that close reach it too.
@interface DDApplicationDelegate : NSObject <NSApplicationDelegate> {
    toolkit::Application* application_;
}
- (id)initWithApplication:(toolkit::Application*)application;
- (void)closeKey:(id)sender;
@end

namespace toolkit {

namespace {
// Wakes a loop that was told to stop: AppKit checks the flag only after it has handled an event.
void stopEventLoop() {
    NSApplication* application = [NSApplication sharedApplication];
    [application stop:nil];
    NSEvent* wake = [NSEvent otherEventWithType:platform::kApplicationDefinedEvent
                                       location:NSZeroPoint
                                  modifierFlags:0
                                      timestamp:0
                                   windowNumber:0
                                        context:nil
                                        subtype:0
                                          data1:0
                                          data2:0];
    [application postEvent:wake atStart:NO];
    platform::wakeStoppedLoop(application);
}
}  // namespace

struct Application::Handle {
    DDApplicationDelegate* delegate = nil;  // retained: NSApplication does not retain its delegate
    bool running = false;                   // inside run()
    bool ending = false;                    // run() was asked to end; the next terminate: ends it
    std::optional<bool> activation;         // what activateIgnoringOtherApps asked, if it was called
    NSWindow* keyWindow = nil;              // the window last made key, unretained (its owner clears it)
    std::vector<NSWindow*> windows;         // the toolkit's windows, unretained (their owners remove them)
};

namespace {
// The keys that close live in a main menu that is never drawn (an accessory application shows no
// menu bar): AppKit hands a key with ⌘ to the main menu's key equivalents.
void setUpCloseKeys(DDApplicationDelegate* target) {
    NSMenu* menu = platform::newMainMenu();
    NSMenu* keys = platform::newMainMenu();
    for (const rules::CloseKey key : rules::kCloseKeys) {
        const unichar letter = static_cast<unichar>(key);
        // Titles that nobody sees: the menu only holds the keys.
        NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:@""
                                                      action:@selector(closeKey:)
                                               keyEquivalent:[NSString stringWithCharacters:&letter
                                                                                     length:1]];
        [item setTarget:target];
        [item setTag:static_cast<NSInteger>(key)];
        [keys addItem:item];
        [item release];
    }
    NSMenuItem* holder = [[NSMenuItem alloc] initWithTitle:@"" action:NULL keyEquivalent:@""];
    [holder setSubmenu:keys];
    [menu addItem:holder];
    [holder release];
    [[NSApplication sharedApplication] setMainMenu:menu];
    [keys release];
    [menu release];
}
}  // namespace

Application::Application() : handle_(std::make_unique<Handle>()) {
    Pool pool;
    handle_->delegate = [[DDApplicationDelegate alloc] initWithApplication:this];
    [[NSApplication sharedApplication] setDelegate:handle_->delegate];
    setUpCloseKeys(handle_->delegate);
}

Application::~Application() {
    [handle_->delegate release];
}

Application& Application::sharedApplication() {
    static Application application;
    return application;
}

void Application::setActivationPolicy(ActivationPolicy policy) {
    Pool pool;
    platform::setActivationPolicy([NSApplication sharedApplication], policy);
}

namespace {
void activate(bool ignore) {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    // Its successor, activate, leaves the choice to the system: the utility asks to come first.
    [[NSApplication sharedApplication] activateIgnoringOtherApps:ignore ? YES : NO];
#pragma clang diagnostic pop
}
}  // namespace

void Application::activateIgnoringOtherApps(bool ignore) {
    Pool pool;
    // AppKit activates reliably only once launching is over: the delegate asks again then.
    handle_->activation = ignore;
    activate(ignore);
}

int Application::run() {
    Pool pool;
    handle_->running = true;
    handle_->ending = false;
    NSApplication* application = [NSApplication sharedApplication];
    [application run];
    platform::cancelWakeUp(application);
    handle_->running = false;
    handle_->ending = false;
    return 0;
}

void Application::terminate() {
    Pool pool;
    handle_->ending = handle_->running;
    [[NSApplication sharedApplication] terminate:nil];
}

bool Native::shouldEndRun(Application& application) {
    const bool end = application.handle_->ending;
    application.handle_->ending = false;
    return end;
}

void Native::madeKey(NSWindow* window) {
    Application::sharedApplication().handle_->keyWindow = window;
}

void Native::madeWindow(NSWindow* window) {
    Application::sharedApplication().handle_->windows.push_back(window);
}

void Native::forgetWindow(NSWindow* window) {
    Application::Handle& handle = *Application::sharedApplication().handle_;
    if (handle.keyWindow == window) handle.keyWindow = nil;
    std::erase(handle.windows, window);
}

namespace {
// The open windows: the toolkit's visible ones, AppKit's key window has the keyboard.
class AppKitOpenWindows : public rules::OpenWindows {
public:
    explicit AppKitOpenWindows(const std::vector<NSWindow*>& all) {
        NSWindow* key = [[NSApplication sharedApplication] keyWindow];
        for (NSWindow* window : all) {
            if (![window isVisible]) continue;
            if (window == key) key_ = windows_.size();
            windows_.push_back([window retain]);
        }
    }
    ~AppKitOpenWindows() override {
        for (NSWindow* window : windows_) [window release];
    }
    AppKitOpenWindows(const AppKitOpenWindows&) = delete;
    AppKitOpenWindows& operator=(const AppKitOpenWindows&) = delete;
    std::size_t count() const override { return windows_.size(); }
    std::optional<std::size_t> keyIndex() const override { return key_; }
    void performClose(std::size_t index) override { [windows_.at(index) performClose:nil]; }

private:
    std::vector<NSWindow*> windows_;  // retained while a key closes them
    std::optional<std::size_t> key_;
};
}  // namespace

void Native::closeKeyPressed(Application& application, rules::CloseKey key) {
    AppKitOpenWindows windows(application.handle_->windows);
    rules::closeKeyPressed(key, windows);
}

void Native::finishedLaunching(Application& application) {
    Application::Handle& handle = *application.handle_;
    if (!handle.activation) return;
    // The activation asked before the loop ran, now that AppKit takes it, and the window that the
    // start-up ordered front brought forward with it.
    activate(*handle.activation);
    if (handle.keyWindow != nil && [handle.keyWindow isVisible]) [handle.keyWindow makeKeyAndOrderFront:nil];
}

}  // namespace toolkit

@implementation DDApplicationDelegate

- (id)initWithApplication:(toolkit::Application*)application {
    self = [super init];
    if (self != nil) application_ = application;
    return self;
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
    (void)notification;
    toolkit::Pool pool;
    toolkit::Native::finishedLaunching(*application_);
}

- (void)closeKey:(id)sender {
    toolkit::Pool pool;
    toolkit::Native::closeKeyPressed(*application_, static_cast<toolkit::rules::CloseKey>([sender tag]));
}

// The contract decides, and ends the loop itself when the answer is YES: AppKit is told NO, so
// that it does not ask for the end a second time.
- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender {
    (void)sender;
    toolkit::Pool pool;
    toolkit::rules::lastWindowClosed(*application_);
    return NO;
}

// When terminate() ended the application (the delegate's YES among others), the event loop stops
// and run() returns 0, instead of AppKit's exit from inside the loop: main's clean-up runs, the exit
// status is the same, and a test survives it. Any other request (the system's log-out, a signal
// that GNUstep turns into terminate:) gets AppKit's own answer and ends the process there.
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
    (void)sender;
    toolkit::Pool pool;
    if (!toolkit::Native::shouldEndRun(*application_)) return NSTerminateNow;
    toolkit::stopEventLoop();
    return NSTerminateCancel;
}

@end

// The AppKit backend's way into the toolkit's objects: the AppKit object behind each, and the few
// entry points that its Objective-C classes call back. For this backend's own code and its tests;
// nothing else includes it. Objective-C++ only.
#pragma once

#ifndef __OBJC__
#error "toolkit/appkit/native.hpp is for Objective-C++ sources"
#endif

#include "toolkit/contract.hpp"
#include "toolkit/toolkit.hpp"

#include <memory>
#include <string>
#include <string_view>

@class NSString;
@class NSView;
@class NSWindow;

namespace toolkit {

struct Native {
    // The retained AppKit object behind each toolkit object.
    static NSView* view(const Control& control);
    static NSView* view(const View& view);
    static NSWindow* window(const Window& window);

    // Texts cross between UTF-8 and NSString through UTF-16 code units, so that nothing is added,
    // dropped or normalised on the way (a leading U+FEFF included). The string is autoreleased.
    static NSString* string(std::string_view text);
    static std::string utf8(NSString* string);

    // The backend's own plumbing, and what AppKit's callbacks reach.
    static std::unique_ptr<Control::Handle> controlHandle(NSView* view);
    static Control::Handle& handle(const Control& control);
    static std::shared_ptr<View> makeView(NSView* view);
    static void click(Button& button) { button.sendAction(); }
    static bool shouldEndRun(Application& application);
    static void finishedLaunching(Application& application);
    // The window that the start-up made key, to bring forward once launching is over.
    static void madeKey(NSWindow* window);
    // The toolkit's windows, which the keys that close may close.
    static void madeWindow(NSWindow* window);
    static void forgetWindow(NSWindow* window);
    static void closeKeyPressed(Application& application, rules::CloseKey key);
};

}  // namespace toolkit

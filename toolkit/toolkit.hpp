// The window toolkit as the utility uses it: the few AppKit operations that it sends, as plain C++
// with AppKit's names. No type of any toolkit appears here; a backend defines the handles declared
// below (toolkit/qt/ over Qt 6 Widgets, toolkit/appkit/ over AppKit itself).
//
// Texts cross as UTF-8 and come back byte for byte, whatever they begin with. Frames are in points
// with their origin at the bottom left of the parent's content area, y up. Every operation is safe
// on a control whose native object the toolkit has already destroyed: it then does nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// A backend's way into the objects below, for its own code and its own tests only.
struct Native;
// What a backend's pop-up list does natively (toolkit/contract.hpp).
class PopUpList;
namespace rules {
// A notification center's observers and what waits for them (toolkit/contract.hpp).
class Observers;
}  // namespace rules

// What the toolkit needs for as long as the program runs: made first in main, gone last (Qt's
// application object; AppKit's shared application and its outermost autorelease pool).
class Session {
public:
    // `name` is the program's name, `displayName` the one the desktop shows.
    Session(std::string_view name, std::string_view displayName);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// The base of every object that can receive an action, as NSObject is in AppKit.
class Object {
public:
    virtual ~Object() = default;
};

// An action message: an operation of the target, called without argument.
using Selector = void (Object::*)();

template <class Target>
Selector selector(void (Target::*action)()) {
    return static_cast<Selector>(action);
}

class Font {
public:
    static Font boldSystemFontOfSize(double points) { return Font(points, true); }
    double pointSize() const { return points_; }
    bool bold() const { return bold_; }

private:
    Font(double points, bool bold) : points_(points), bold_(bold) {}
    double points_;
    bool bold_;
};

// A control shown in a view: the common part of labels, pop-up lists and buttons.
class Control {
public:
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual ~Control();
    Rect frame() const { return frame_; }

protected:
    struct Handle;
    Control(std::unique_ptr<Handle> handle, Rect frame);

private:
    friend struct Native;
    std::unique_ptr<Handle> handle_;
    Rect frame_;
};

class View {
public:
    ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    // The control is shown at its frame, in front of the subviews added before it.
    void addSubview(const std::shared_ptr<Control>& control);

private:
    friend struct Native;
    struct Handle;
    explicit View(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

class TextField : public Control {
public:
    explicit TextField(Rect frame);  // initWithFrame: editable, bordered and filled until told otherwise
    void setEditable(bool editable);
    void setBordered(bool bordered);
    void setDrawsBackground(bool draws);
    void setFont(const Font& font);
    // Exactly that text replaces the last. A label shows it on one line: line breaks and
    // direction controls change how it is drawn, never the text itself.
    void setStringValue(std::string_view text);
    std::string stringValue() const;
};

class PopUpButton : public Control {
public:
    explicit PopUpButton(Rect frame);  // initWithFrame: a pop-up list, not pull-down
    void removeAllItems();
    // Entries added to a list with no selected entry leave the first one selected.
    void addItemsWithTitles(const std::vector<std::string>& titles);
    void addItemWithTitle(std::string_view title);
    // Compares the exact bytes; with no such entry, none stays selected.
    void selectItemWithTitle(std::string_view title);
    std::optional<std::string> titleOfSelectedItem() const;
    std::vector<std::string> itemTitles() const;

private:
    // The backend's list; null once the toolkit has destroyed it. The rules above are the
    // contract's (toolkit/contract.cpp), the same for every backend.
    PopUpList* list() const;
};

enum class BezelStyle { Rounded = 1 };

class Button : public Control {
public:
    explicit Button(Rect frame);  // initWithFrame
    void setTitle(std::string_view title);
    std::string title() const;
    void setBezelStyle(BezelStyle style);
    // AppKit does not retain a control's target; neither does this.
    void setTarget(const std::shared_ptr<Object>& target) { target_ = target; }
    void setAction(Selector action) { action_ = action; }
    void performClick();  // what a click does: the action sent to the target

private:
    friend struct Native;
    // The backend calls it on each click. The target is held for the length of the call, so that
    // it cannot vanish while its operation runs; a gone target gets nothing.
    void sendAction() {
        const std::shared_ptr<Object> target = target_.lock();
        if (target && action_ != nullptr) (target.get()->*action_)();
    }
    std::weak_ptr<Object> target_;
    Selector action_ = nullptr;
};

// NSWindowStyleMask bits that the utility uses.
enum StyleMask : unsigned {
    Titled = 1,
    Closable = 2,
    Miniaturizable = 4,
    Resizable = 8,
    UtilityWindow = 16,
    NonactivatingPanel = 128,
};

enum class Backing { Buffered = 2 };

// NSWindowLevel: 3 is the floating level.
constexpr int kFloatingWindowLevel = 3;

class Window {
public:
    // initWithContentRect:styleMask:backing:defer: — the content area has the size of `contentRect`.
    Window(Rect contentRect, unsigned styleMask, Backing backing, bool defer);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    void setTitle(std::string_view title);
    std::string title() const;
    void setLevel(int level);
    void center();
    std::shared_ptr<View> contentView() const;  // always present
    void makeKeyAndOrderFront();
    bool isVisible() const;
    void performClose();  // what the close button does, and the keys that close (toolkit/contract.hpp)

private:
    friend struct Native;
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::shared_ptr<View> content_;
};

class Application;

class ApplicationDelegate : public Object {
public:
    virtual bool applicationShouldTerminateAfterLastWindowClosed(Application& application) = 0;
};

enum class ActivationPolicy { Regular = 0, Accessory = 1, Prohibited = 2 };

class Application {
public:
    // The one application object; a Session must exist.
    static Application& sharedApplication();
    void setActivationPolicy(ActivationPolicy policy);
    // Not kept alive by the application, as in AppKit.
    void setDelegate(const std::shared_ptr<ApplicationDelegate>& delegate) { delegate_ = delegate; }
    std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_.lock(); }
    void activateIgnoringOtherApps(bool ignore);
    int run();  // the event loop, until the application ends; 0 when it ends normally
    void terminate();

private:
    friend struct Native;
    struct Handle;
    Application();
    ~Application();
    std::unique_ptr<Handle> handle_;
    std::weak_ptr<ApplicationDelegate> delegate_;
};

// The names of the notifications that the workspace posts once the system has mounted a volume, or
// unmounted one (NSWorkspaceDidMountNotification and NSWorkspaceDidUnmountNotification).
inline constexpr std::string_view WorkspaceDidMountNotification = "WorkspaceDidMountNotification";
inline constexpr std::string_view WorkspaceDidUnmountNotification = "WorkspaceDidUnmountNotification";

class NotificationCenter {
public:
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;
    // addObserver:selector:name:object:, from any sender. From then on each notification of that
    // name sends the selector to the observer, on the event loop's thread, once the event that
    // brought it is handled; the notification itself is not handed over. The notifications that come
    // before the loop gets round to them reach each observer once. The observer is not kept alive,
    // as in AppKit: one that has gone gets nothing.
    void addObserver(const std::shared_ptr<Object>& observer, Selector selector, std::string_view name);
    // removeObserver: nothing reaches that observer any more.
    void removeObserver(const Object& observer);

private:
    friend class Workspace;
    NotificationCenter();
    ~NotificationCenter();
    // Its rules are the contract's (toolkit/contract.cpp), over what the backend hears of the system.
    std::unique_ptr<rules::Observers> observers_;
};

// NSWorkspace: what the system says of its volumes.
class Workspace {
public:
    static Workspace& sharedWorkspace();
    NotificationCenter& notificationCenter() { return center_; }

private:
    Workspace() = default;
    ~Workspace() = default;
    NotificationCenter center_;
};

}  // namespace toolkit

// The window-toolkit layer: the few AppKit operations that the utility sends, as small C++ classes
// over Qt 6 Widgets. Texts cross this interface as UTF-8 and reach the widgets unchanged. Frames
// are in logical pixels with their origin at the bottom left of the parent's content area, y up.
// Qt's parent tree owns the widgets; these objects only point at them (QPointer) and never touch
// a destroyed one. Two exceptions keep unparented widgets from leaking: a control owns its widget
// until a view adopts it, and a window owns its top-level widget.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QObject;
class QRect;
class QWidget;

namespace toolkit {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// Where a frame lands among Qt's coordinates (origin top left, y down) inside a parent whose
// content area is `parentHeight` logical pixels high. Edges are rounded, so frames that touch
// still touch. The only place where the two coordinate systems meet.
QRect toQtGeometry(Rect frame, int parentHeight);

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
    static Font boldSystemFontOfSize(double points);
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
    QWidget* widget() const;  // null once Qt has destroyed it

protected:
    Control(QWidget* widget, Rect frame);

private:
    friend class View;
    struct Handle;
    std::unique_ptr<Handle> handle_;
    Rect frame_;
};

class View {
public:
    explicit View(QWidget* widget);
    ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    // The control is shown at its frame; the view's widget takes ownership of the control's widget.
    void addSubview(const std::shared_ptr<Control>& control);
    QWidget* widget() const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

class TextField : public Control {
public:
    explicit TextField(Rect frame);  // initWithFrame
    void setEditable(bool editable);
    void setBordered(bool bordered);
    void setDrawsBackground(bool draws);
    void setFont(const Font& font);
    void setStringValue(std::string_view text);
    std::string stringValue() const;
};

class PopUpButton : public Control {
public:
    explicit PopUpButton(Rect frame);  // initWithFrame: a pop-up list, not pull-down
    void removeAllItems();
    void addItemsWithTitles(const std::vector<std::string>& titles);
    void addItemWithTitle(std::string_view title);
    void selectItemWithTitle(std::string_view title);
    std::optional<std::string> titleOfSelectedItem() const;
    std::vector<std::string> itemTitles() const;
};

enum class BezelStyle { Rounded = 1 };

class Button : public Control {
public:
    explicit Button(Rect frame);  // initWithFrame
    ~Button() override;
    void setTitle(std::string_view title);
    std::string title() const;
    void setBezelStyle(BezelStyle style);
    // AppKit does not retain a control's target; neither do we.
    void setTarget(const std::shared_ptr<Object>& target);
    void setAction(Selector action);
    void performClick();  // what a click does: the action sent to the target

private:
    void sendAction();
    std::unique_ptr<QObject> receiver_;  // the click connection ends with this object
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
    void setLevel(int level);
    void center();
    std::shared_ptr<View> contentView() const;
    void makeKeyAndOrderFront();
    QWidget* widget() const;

private:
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
    // The one application object; main makes the QApplication before asking for it.
    static Application& sharedApplication();
    void setActivationPolicy(ActivationPolicy policy);
    void setDelegate(const std::shared_ptr<ApplicationDelegate>& delegate);
    void activateIgnoringOtherApps(bool ignore);
    int run();  // the event loop, until the application ends
    void terminate();

private:
    Application() = default;
    std::weak_ptr<ApplicationDelegate> delegate_;
    friend class Window;
    void windowClosed(const QWidget* closing);
};

}  // namespace toolkit

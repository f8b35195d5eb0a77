// The Qt backend's way into the toolkit's objects: the widget behind each, and where a frame lands
// among Qt's coordinates. For this backend's own code, its tests and benchmarks; nothing else includes it.
#pragma once

#include "toolkit/contract.hpp"
#include "toolkit/toolkit.hpp"

#include <QRect>
#include <QString>

#include <memory>
#include <string>
#include <string_view>

class QWidget;

namespace toolkit {

struct Native {
    // Null once Qt has destroyed the widget.
    static QWidget* widget(const Control& control);
    static QWidget* widget(const View& view);
    static QWidget* widget(const Window& window);

    // Where a frame lands among Qt's coordinates (origin top left, y down) inside a parent whose
    // content area is `parentHeight` logical pixels high. Edges are rounded, so frames that touch
    // still touch. The only place where the two coordinate systems meet.
    static QRect geometry(Rect frame, int parentHeight);

    // Texts cross between UTF-8 and QString as the same code points (text/'s UTF-16 crossing):
    // nothing added, dropped or normalised on the way, a leading U+FEFF included.
    static QString string(std::string_view text);
    static std::string utf8(const QString& text);

    // The backend's own plumbing.
    static std::unique_ptr<Control::Handle> controlHandle(QWidget* widget);
    static Control::Handle& handle(const Control& control);
    static std::shared_ptr<View> view(QWidget* widget);
    static void click(Button& button) { button.sendAction(); }
    static void windowClosed(Application& application, const QWidget* closing);
    // One of the keys that close, pressed in one of the application's windows.
    static void closeKeyPressed(rules::CloseKey key);
};

}  // namespace toolkit

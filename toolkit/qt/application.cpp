// The application over Qt: its run and its end, and what the closing of its last window does.
#include "toolkit/toolkit.hpp"

#include "toolkit/contract.hpp"
#include "toolkit/qt/native.hpp"
#include "toolkit/qt/window_widget.hpp"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace toolkit {

struct Application::Handle {};

Application::Application() : handle_(std::make_unique<Handle>()) {}

Application::~Application() = default;

Application& Application::sharedApplication() {
    static Application application;
    // A window is closed by the user only; whether that ends the application is the delegate's call.
    QApplication::setQuitOnLastWindowClosed(false);
    return application;
}

void Application::setActivationPolicy(ActivationPolicy /*policy*/) {
    // There is no Dock or menu bar to leave out here, and utility windows already stay out of the
    // task bar: nothing to do, and nothing to remember.
}

void Application::activateIgnoringOtherApps(bool /*ignore*/) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (dynamic_cast<WindowWidget*>(widget) != nullptr && widget->isVisible()) {
            widget->raise();
            widget->activateWindow();
        }
    }
}

int Application::run() {
    if (QCoreApplication::instance() == nullptr) return 1;
    return QApplication::exec();
}

void Application::terminate() {
    QCoreApplication::quit();
}

namespace {
// The open windows: the toolkit's visible top-level widgets, the active one has the keyboard.
class QtOpenWindows : public rules::OpenWindows {
public:
    QtOpenWindows() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (dynamic_cast<WindowWidget*>(widget) == nullptr || !widget->isVisible()) continue;
            if (widget == QApplication::activeWindow()) key_ = windows_.size();
            windows_.emplace_back(widget);
        }
    }
    std::size_t count() const override { return windows_.size(); }
    std::optional<std::size_t> keyIndex() const override { return key_; }
    void performClose(std::size_t index) override {
        if (QWidget* widget = windows_.at(index)) widget->close();
    }

private:
    std::vector<QPointer<QWidget>> windows_;
    std::optional<std::size_t> key_;
};
}  // namespace

void Native::closeKeyPressed(rules::CloseKey key) {
    QtOpenWindows windows;
    rules::closeKeyPressed(key, windows);
}

void Native::windowClosed(Application& application, const QWidget* closing) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != closing && dynamic_cast<WindowWidget*>(widget) != nullptr && widget->isVisible())
            return;
    }
    rules::lastWindowClosed(application);
}

}  // namespace toolkit

// The toolkit over Qt 6 Widgets: each operation translated to its widget. The rules of the
// interface are the contract's (toolkit/contract.cpp); the application is in application.cpp, the
// pop-up list's primitives in combo_list.hpp, and the helper widgets have files of their own.
#include "toolkit/toolkit.hpp"

#include "text/text.hpp"
#include "toolkit/contract.hpp"
#include "toolkit/qt/combo_list.hpp"
#include "toolkit/qt/fitting_label.hpp"
#include "toolkit/qt/native.hpp"
#include "toolkit/qt/placer.hpp"
#include "toolkit/qt/window_widget.hpp"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QShortcut>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace toolkit {

namespace {

int roundedEdge(double value) {
    return static_cast<int>(std::lround(value));
}

Qt::WindowFlags windowFlags(unsigned styleMask) {
    // CustomizeWindowHint: the window manager shows only the buttons asked for below.
    Qt::WindowFlags flags = (styleMask & UtilityWindow) ? Qt::Tool : Qt::Window;
    flags |= Qt::CustomizeWindowHint;
    flags |= (styleMask & Titled) ? Qt::WindowTitleHint : Qt::FramelessWindowHint;
    if (styleMask & Closable) flags |= Qt::WindowCloseButtonHint;
    if (styleMask & Miniaturizable) flags |= Qt::WindowMinimizeButtonHint;
    if (styleMask & Resizable) flags |= Qt::WindowMaximizeButtonHint;
    // NonactivatingPanel belongs to panels; a plain window takes the keyboard focus when shown.
    return flags;
}

QFont toQFont(const Font& font) {
    // One point of the layout is one logical pixel, so the text fits its frame as on the target.
    QFont qfont = QApplication::font();
    qfont.setBold(font.bold());
    qfont.setPixelSize(std::max(1, roundedEdge(font.pointSize())));
    return qfont;
}

}  // namespace

// --- Handles ---

// Qt's parent tree owns the widgets; a handle only points at one and never touches it once Qt has
// destroyed it. Two exceptions keep unparented widgets from leaking: a control owns its widget
// until a view adopts it, and a window owns its top-level widget.
struct Control::Handle {
    QPointer<QWidget> widget;
    std::unique_ptr<QObject> receiver;  // a button's click connection ends with it
    std::unique_ptr<ComboList> list;    // a pop-up list's primitives
};

struct View::Handle {
    QPointer<QWidget> widget;
    QPointer<Placer> placer;
};

struct Window::Handle {
    QPointer<QWidget> widget;
    QPointer<QObject> centring;  // until the window manager has framed the window
};

struct Session::Handle {
    std::unique_ptr<QApplication> application;
};

QWidget* Native::widget(const Control& control) {
    return control.handle_->widget.data();
}

Control::Handle& Native::handle(const Control& control) {
    return *control.handle_;
}

QWidget* Native::widget(const View& view) {
    return view.handle_->widget.data();
}

QWidget* Native::widget(const Window& window) {
    return window.handle_->widget.data();
}

QRect Native::geometry(Rect frame, int parentHeight) {
    const int left = roundedEdge(frame.x);
    const int right = roundedEdge(frame.x + frame.width);
    const int top = roundedEdge(parentHeight - (frame.y + frame.height));
    const int bottom = roundedEdge(parentHeight - frame.y);
    return QRect(left, top, right - left, bottom - top);
}

QString Native::string(std::string_view text) {
    const std::u16string units = text::utf16FromUtf8(text);
    return QString(reinterpret_cast<const QChar*>(units.data()), static_cast<qsizetype>(units.size()));
}

std::string Native::utf8(const QString& text) {
    return text::utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                   static_cast<std::size_t>(text.size())));
}

std::unique_ptr<Control::Handle> Native::controlHandle(QWidget* widget) {
    auto handle = std::make_unique<Control::Handle>();
    handle->widget = widget;
    return handle;
}

std::shared_ptr<View> Native::view(QWidget* widget) {
    auto handle = std::make_unique<View::Handle>();
    handle->widget = widget;
    if (widget != nullptr) handle->placer = new Placer(widget);
    return std::shared_ptr<View>(new View(std::move(handle)));
}

// --- Session ---

namespace {
// The utility writes nothing to the console, Qt's own chatter included.
void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

// In a Wayland session Qt runs on Wayland itself when it can, and there the window can neither
// stay above other windows nor place itself (Wayland gives a program no way to ask), and GNOME
// leaves its title bar to Qt, which adds buttons to minimise and maximise it. So wherever X is
// there too (XWayland, its display in DISPLAY), the window runs on X, as in an X session, and on
// Wayland only where X is not. Unless the user chose: QT_QPA_PLATFORM, set and not empty, is
// Qt's own way to choose, and the only one here, since the utility takes no command line (so no
// -platform option). Only what Qt itself reads is read, and the choice stays Qt's.
bool prefersX() {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    return (chosen == nullptr || *chosen == '\0') && display != nullptr && *display != '\0';
}
}  // namespace

Session::Session(std::string_view name, std::string_view displayName) : handle_(std::make_unique<Handle>()) {
#ifdef NDEBUG
    qInstallMessageHandler(dropMessage);
#else
    (void)dropMessage;
#endif
    // Qt sees only the program's name, and X as the platform where it is preferred (then Wayland,
    // should X refuse the connection): the utility takes no command line.
    static std::string program;
    static char option[] = "-platform";
    static char xFirst[] = "xcb;wayland";
    static char* arguments[4] = {nullptr, nullptr, nullptr, nullptr};
    static int count = 1;
    program.assign(name);
    arguments[0] = program.data();
    if (prefersX()) {
        arguments[1] = option;
        arguments[2] = xFirst;
        count = 3;
    }
    handle_->application = std::make_unique<QApplication>(count, arguments);
    QApplication::setApplicationName(Native::string(name));
    QApplication::setApplicationDisplayName(Native::string(displayName));
    QApplication::setDesktopFileName(Native::string(name));
}

Session::~Session() = default;

// --- Control ---

Control::Control(std::unique_ptr<Handle> handle, Rect frame) : handle_(std::move(handle)), frame_(frame) {
    if (QWidget* widget = handle_->widget)
        widget->resize(roundedEdge(frame.width), roundedEdge(frame.height));
}

Control::~Control() {
    handle_->receiver.reset();
    // Until a view adopts it, nobody else would ever delete the widget.
    if (QWidget* widget = handle_->widget; widget != nullptr && widget->parent() == nullptr) delete widget;
}

// --- View ---

View::View(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

View::~View() = default;

void View::addSubview(const std::shared_ptr<Control>& control) {
    QWidget* view = handle_->widget;
    QWidget* child = control ? Native::widget(*control) : nullptr;
    if (view == nullptr || child == nullptr || handle_->placer.isNull()) return;
    child->setParent(view);
    handle_->placer->place(child, control->frame());
    child->show();  // setParent hides it; it appears along with the view
}

// --- TextField ---

namespace {
QLabel* labelOf(const Control& control) {
    return qobject_cast<QLabel*>(Native::widget(control));
}
}  // namespace

TextField::TextField(Rect frame) : Control(Native::controlHandle(new FittingLabel), frame) {
    // A new text field is editable, bordered and filled, until told otherwise.
    setEditable(true);
    setBordered(true);
    setDrawsBackground(true);
}

void TextField::setEditable(bool editable) {
    if (QLabel* label = labelOf(*this))
        label->setTextInteractionFlags(editable ? Qt::TextEditorInteraction : Qt::NoTextInteraction);
}

void TextField::setBordered(bool bordered) {
    if (QLabel* label = labelOf(*this))
        label->setFrameStyle(bordered ? (QFrame::Box | QFrame::Plain) : QFrame::NoFrame);
}

void TextField::setDrawsBackground(bool draws) {
    if (QLabel* label = labelOf(*this)) {
        label->setBackgroundRole(QPalette::Base);
        label->setAutoFillBackground(draws);
    }
}

void TextField::setFont(const Font& font) {
    if (QLabel* label = labelOf(*this)) label->setFont(toQFont(font));
}

void TextField::setStringValue(std::string_view text) {
    if (QLabel* label = labelOf(*this)) label->setText(Native::string(text));
}

std::string TextField::stringValue() const {
    const QLabel* label = labelOf(*this);
    return label != nullptr ? Native::utf8(label->text()) : std::string();
}

// --- PopUpButton ---

namespace {
QComboBox* newComboBox() {
    auto* combo = new QComboBox;
    combo->setEditable(false);  // a pop-up list: choose an entry, type nothing
    return combo;
}
}  // namespace

PopUpButton::PopUpButton(Rect frame) : Control(Native::controlHandle(newComboBox()), frame) {
    Native::handle(*this).list = std::make_unique<ComboList>(qobject_cast<QComboBox*>(Native::widget(*this)));
}

PopUpList* PopUpButton::list() const {
    ComboList* list = Native::handle(*this).list.get();
    return list != nullptr && list->combo() != nullptr ? list : nullptr;
}

// --- Button ---

namespace {
QPushButton* buttonOf(const Control& control) {
    return qobject_cast<QPushButton*>(Native::widget(control));
}
}  // namespace

Button::Button(Rect frame) : Control(Native::controlHandle(new QPushButton), frame) {
    // The receiver dies with this object, and the connection with it: a click on a widget that
    // outlives its Button reaches nothing.
    QObject* receiver = (Native::handle(*this).receiver = std::make_unique<QObject>()).get();
    QObject::connect(buttonOf(*this), &QPushButton::clicked, receiver, [this] { Native::click(*this); });
}

void Button::setTitle(std::string_view title) {
    if (QPushButton* button = buttonOf(*this)) button->setText(Native::string(title));
}

std::string Button::title() const {
    const QPushButton* button = buttonOf(*this);
    return button != nullptr ? Native::utf8(button->text()) : std::string();
}

void Button::setBezelStyle(BezelStyle style) {
    // The rounded bezel is Qt's ordinary push button.
    if (QPushButton* button = buttonOf(*this)) button->setFlat(style != BezelStyle::Rounded);
}

void Button::performClick() {
    if (QPushButton* button = buttonOf(*this)) button->click();
}

// --- Window ---

Window::Window(Rect contentRect, unsigned styleMask, Backing /*backing*/, bool /*defer*/)
    : handle_(std::make_unique<Handle>()) {
    // Qt double-buffers every window and creates it when first shown: backing and defer need nothing.
    auto* widget = new WindowWidget(windowFlags(styleMask), [](const QWidget* closing) {
        Native::windowClosed(Application::sharedApplication(), closing);
    });
    const QSize size(roundedEdge(contentRect.width), roundedEdge(contentRect.height));
    if (styleMask & Resizable) {
        widget->resize(size);
    } else {
        widget->setFixedSize(size);
    }
    widget->content()->setGeometry(widget->rect());
    // The keys that close, while this window has the keyboard, whichever of its controls has it.
    for (const rules::CloseKey key : rules::kCloseKeys) {
        const QKeySequence sequence(Qt::CTRL |
                                    static_cast<Qt::Key>(Qt::Key_A + (static_cast<char>(key) - 'a')));
        QObject::connect(new QShortcut(sequence, widget), &QShortcut::activated, widget,
                         [key] { Native::closeKeyPressed(key); });
    }
    handle_->widget = widget;
    content_ = Native::view(widget->content());
}

Window::~Window() {
    content_.reset();
    delete handle_->widget.data();  // a top-level widget has no parent to delete it
}

void Window::setTitle(std::string_view title) {
    if (QWidget* widget = handle_->widget) widget->setWindowTitle(Native::string(title));
}

std::string Window::title() const {
    const QWidget* widget = handle_->widget;
    return widget != nullptr ? Native::utf8(widget->windowTitle()) : std::string();
}

void Window::setLevel(int level) {
    QWidget* widget = handle_->widget;
    if (widget == nullptr) return;
    const bool floating = level >= kFloatingWindowLevel;
    if (widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == floating) return;
    // Changing the flags of a shown window hides it; show it again as it was.
    const bool visible = widget->isVisible();
    widget->setWindowFlag(Qt::WindowStaysOnTopHint, floating);
    if (visible) widget->show();
}

namespace {
// A window's frame is its title bar and borders with it, as the window manager draws them.
bool framed(const QWidget* window) {
    return window->frameGeometry() != window->geometry();
}

// Moves a window so that its frame is centred on the screen; a move places the frame.
void centerFrame(QWidget* window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

// The window manager frames a window once it is shown, so a window centred before that is centred
// without its title bar, which then pushes it down by half its height: it is centred again, once,
// when it moves into its frame. A move after that, the user's, is kept.
class FrameCentring : public QObject {
public:
    explicit FrameCentring(QWidget* window) : QObject(window), window_(window) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Move && framed(window_)) {
            window_->removeEventFilter(this);
            centerFrame(window_);
            deleteLater();
        }
        return false;
    }

private:
    QWidget* window_;  // our parent: it outlives us
};
}  // namespace

void Window::center() {
    QWidget* widget = handle_->widget;
    if (widget == nullptr) return;
    centerFrame(widget);
    if (!framed(widget) && handle_->centring.isNull()) handle_->centring = new FrameCentring(widget);
}

std::shared_ptr<View> Window::contentView() const {
    return content_;
}

void Window::makeKeyAndOrderFront() {
    QWidget* widget = handle_->widget;
    if (widget == nullptr) return;
    widget->show();
    widget->raise();
    widget->activateWindow();
}

bool Window::isVisible() const {
    const QWidget* widget = handle_->widget;
    return widget != nullptr && widget->isVisible();
}

void Window::performClose() {
    if (QWidget* widget = handle_->widget) widget->close();
}

}  // namespace toolkit

#include "toolkit/toolkit.hpp"

#include "text/text.hpp"
#include "toolkit/qt/native.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QStringDecoder>
#include <QTextOption>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace toolkit {

namespace {

// QString::fromUtf8 drops a leading U+FEFF as a byte-order mark; a name may begin with one, and
// must come back as it went in.
QString toQString(std::string_view text) {
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    return decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

std::string toUtf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

int roundedEdge(double value) {
    return static_cast<int>(std::lround(value));
}

// Keeps the controls of one view at their frames: a frame is anchored at the bottom left, so
// when the view's height changes every control has to move in Qt's top-left coordinates.
class Placer : public QObject {
public:
    explicit Placer(QWidget* view) : QObject(view), view_(view) { view->installEventFilter(this); }

    void place(QWidget* child, Rect frame) {
        placed_.emplace_back(child, frame);
        child->setGeometry(Native::geometry(frame, view_->height()));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == view_ && event->type() == QEvent::Resize) {
            std::erase_if(placed_, [](const auto& entry) { return entry.first.isNull(); });
            for (const auto& [child, frame] : placed_) {
                child->setGeometry(Native::geometry(frame, view_->height()));
            }
        }
        return false;
    }

private:
    QWidget* view_;  // our parent: it outlives us
    std::vector<std::pair<QPointer<QWidget>, Rect>> placed_;
};

// The top-level widget of a window: its one child is the content view, which fills it, and
// closing it is reported so that the application can ask its delegate.
class WindowWidget : public QWidget {
public:
    WindowWidget(Qt::WindowFlags flags, std::function<void(const QWidget*)> onClose)
        : QWidget(nullptr, flags), content_(new QWidget(this)), onClose_(std::move(onClose)) {}

    QWidget* content() const { return content_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        content_->setGeometry(rect());
        QWidget::resizeEvent(event);
    }

    void closeEvent(QCloseEvent* event) override {
        event->accept();
        if (onClose_) onClose_(this);
    }

private:
    QWidget* content_;
    std::function<void(const QWidget*)> onClose_;
};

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
};

struct View::Handle {
    QPointer<QWidget> widget;
    QPointer<Placer> placer;
};

struct Window::Handle {
    QPointer<QWidget> widget;
};

struct Application::Handle {};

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
}  // namespace

Session::Session(std::string_view name, std::string_view displayName) : handle_(std::make_unique<Handle>()) {
#ifdef NDEBUG
    qInstallMessageHandler(dropMessage);
#else
    (void)dropMessage;
#endif
    // Qt sees only the program's name: the utility takes no command line.
    static std::string program;
    static char* arguments[2] = {nullptr, nullptr};
    static int count = 1;
    program.assign(name);
    arguments[0] = program.data();
    handle_->application = std::make_unique<QApplication>(count, arguments);
    QApplication::setApplicationName(toQString(name));
    QApplication::setApplicationDisplayName(toQString(displayName));
    QApplication::setDesktopFileName(toQString(name));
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
// A one-line label. It draws the one-line form of its text (breaks as one sign, direction controls
// left out) left to right, so that a name can neither wrap the status nor reorder what follows it;
// a line too wide for it is drawn in a smaller size, down to a floor, and past that cut with an
// ellipsis, the whole line then in its tooltip. Its text itself never changes, so what assistive
// technologies read is always exactly the text that was set.
class FittingLabel : public QLabel {
public:
    FittingLabel() {
        setTextFormat(Qt::PlainText);  // a status text is shown as it is, never as markup
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        const QString line = toQString(text::oneLineForDisplay(toUtf8(text())));
        QTextOption option(alignment());
        option.setTextDirection(Qt::LeftToRight);
        option.setWrapMode(QTextOption::NoWrap);

        const QRect area = contentsRect();
        QFont font = this->font();
        if (font.pixelSize() <= 0) font.setPixelSize(QFontInfo(font).pixelSize());
        const int floor = std::min(font.pixelSize(), kSmallestPixelSize);
        while (QFontMetrics(font).horizontalAdvance(line, option) > area.width() &&
               font.pixelSize() > floor) {
            font.setPixelSize(font.pixelSize() - 1);
        }
        const QString shown = QFontMetrics(font).elidedText(line, Qt::ElideRight, area.width());
        const QString tip = shown == line ? QString() : line;
        if (toolTip() != tip) setToolTip(tip);

        QPainter painter(this);
        drawFrame(&painter);
        painter.setLayoutDirection(Qt::LeftToRight);
        painter.setFont(font);
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(QRectF(area), shown, option);
    }

private:
    static constexpr int kSmallestPixelSize = 10;
};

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
    if (QLabel* label = labelOf(*this)) {
        label->setTextInteractionFlags(editable ? Qt::TextEditorInteraction : Qt::NoTextInteraction);
    }
}

void TextField::setBordered(bool bordered) {
    if (QLabel* label = labelOf(*this)) {
        label->setFrameStyle(bordered ? (QFrame::Box | QFrame::Plain) : QFrame::NoFrame);
    }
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
    if (QLabel* label = labelOf(*this)) label->setText(toQString(text));
}

std::string TextField::stringValue() const {
    const QLabel* label = labelOf(*this);
    return label != nullptr ? toUtf8(label->text()) : std::string();
}

// --- PopUpButton ---

namespace {
QComboBox* newComboBox() {
    auto* combo = new QComboBox;
    combo->setEditable(false);  // a pop-up list: choose an entry, type nothing
    return combo;
}

QComboBox* comboOf(const Control& control) {
    return qobject_cast<QComboBox*>(Native::widget(control));
}

// Entries added to a list with no selected entry leave the first one selected.
void selectFirstIfNone(QComboBox* combo) {
    if (combo->currentIndex() < 0 && combo->count() > 0) combo->setCurrentIndex(0);
}
}  // namespace

PopUpButton::PopUpButton(Rect frame) : Control(Native::controlHandle(newComboBox()), frame) {}

void PopUpButton::removeAllItems() {
    if (QComboBox* combo = comboOf(*this)) combo->clear();
}

void PopUpButton::addItemsWithTitles(const std::vector<std::string>& titles) {
    QComboBox* combo = comboOf(*this);
    if (combo == nullptr) return;
    QStringList list;
    list.reserve(static_cast<qsizetype>(titles.size()));
    for (const auto& title : titles) list.append(toQString(title));
    combo->addItems(list);
    selectFirstIfNone(combo);
}

void PopUpButton::addItemWithTitle(std::string_view title) {
    QComboBox* combo = comboOf(*this);
    if (combo == nullptr) return;
    combo->addItem(toQString(title));
    selectFirstIfNone(combo);
}

void PopUpButton::selectItemWithTitle(std::string_view title) {
    QComboBox* combo = comboOf(*this);
    if (combo == nullptr) return;
    // Exact code units: no case folding, no normalisation. No such entry: nothing stays selected.
    const QString wanted = toQString(title);
    int found = -1;
    for (int i = 0; i < combo->count() && found < 0; ++i) {
        if (combo->itemText(i) == wanted) found = i;
    }
    combo->setCurrentIndex(found);
}

std::optional<std::string> PopUpButton::titleOfSelectedItem() const {
    const QComboBox* combo = comboOf(*this);
    if (combo == nullptr || combo->currentIndex() < 0) return std::nullopt;
    return toUtf8(combo->itemText(combo->currentIndex()));
}

std::vector<std::string> PopUpButton::itemTitles() const {
    std::vector<std::string> titles;
    if (const QComboBox* combo = comboOf(*this)) {
        titles.reserve(static_cast<std::size_t>(combo->count()));
        for (int i = 0; i < combo->count(); ++i) titles.push_back(toUtf8(combo->itemText(i)));
    }
    return titles;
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
    if (QPushButton* button = buttonOf(*this)) button->setText(toQString(title));
}

std::string Button::title() const {
    const QPushButton* button = buttonOf(*this);
    return button != nullptr ? toUtf8(button->text()) : std::string();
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
    handle_->widget = widget;
    content_ = Native::view(widget->content());
}

Window::~Window() {
    content_.reset();
    delete handle_->widget.data();  // a top-level widget has no parent to delete it
}

void Window::setTitle(std::string_view title) {
    if (QWidget* widget = handle_->widget) widget->setWindowTitle(toQString(title));
}

std::string Window::title() const {
    const QWidget* widget = handle_->widget;
    return widget != nullptr ? toUtf8(widget->windowTitle()) : std::string();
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

void Window::center() {
    QWidget* widget = handle_->widget;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (widget == nullptr || screen == nullptr) return;
    QRect frame = widget->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    widget->move(frame.topLeft());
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

// --- Application ---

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

void Native::windowClosed(Application& application, const QWidget* closing) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != closing && dynamic_cast<WindowWidget*>(widget) != nullptr && widget->isVisible())
            return;
    }
    const std::shared_ptr<ApplicationDelegate> delegate = application.delegate();
    if (delegate && delegate->applicationShouldTerminateAfterLastWindowClosed(application))
        application.terminate();
}

}  // namespace toolkit

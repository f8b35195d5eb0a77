#include "app/toolkit.hpp"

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
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace toolkit {

namespace {

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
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
        child->setGeometry(toQtGeometry(frame, view_->height()));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == view_ && event->type() == QEvent::Resize) {
            std::erase_if(placed_, [](const auto& entry) { return entry.first.isNull(); });
            for (const auto& [child, frame] : placed_) {
                child->setGeometry(toQtGeometry(frame, view_->height()));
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

QRect toQtGeometry(Rect frame, int parentHeight) {
    const int left = roundedEdge(frame.x);
    const int right = roundedEdge(frame.x + frame.width);
    const int top = roundedEdge(parentHeight - (frame.y + frame.height));
    const int bottom = roundedEdge(parentHeight - frame.y);
    return QRect(left, top, right - left, bottom - top);
}

// --- Font ---

Font Font::boldSystemFontOfSize(double points) {
    return Font(points, true);
}

// --- Control ---

struct Control::Handle {
    QPointer<QWidget> widget;
};

Control::Control(QWidget* widget, Rect frame) : handle_(std::make_unique<Handle>()), frame_(frame) {
    handle_->widget = widget;
    widget->resize(roundedEdge(frame.width), roundedEdge(frame.height));
}

Control::~Control() {
    // Until a view adopts it, nobody else would ever delete the widget.
    if (QWidget* widget = handle_->widget; widget != nullptr && widget->parent() == nullptr) delete widget;
}

QWidget* Control::widget() const {
    return handle_->widget.data();
}

// --- View ---

struct View::Handle {
    QPointer<QWidget> widget;
    QPointer<Placer> placer;
};

View::View(QWidget* widget) : handle_(std::make_unique<Handle>()) {
    handle_->widget = widget;
    if (widget != nullptr) handle_->placer = new Placer(widget);
}

View::~View() = default;

void View::addSubview(const std::shared_ptr<Control>& control) {
    QWidget* view = widget();
    QWidget* child = control ? control->widget() : nullptr;
    if (view == nullptr || child == nullptr || handle_->placer.isNull()) return;
    child->setParent(view);
    handle_->placer->place(child, control->frame());
    child->show();  // setParent hides it; it appears along with the view
}

QWidget* View::widget() const {
    return handle_->widget.data();
}

// --- TextField ---

namespace {
// A one-line label that shows a text too wide for it in a smaller size, down to a floor, and past
// that cut with an ellipsis, the whole text then in its tooltip. Its text itself never changes, so
// what assistive technologies read is always the whole of it.
class FittingLabel : public QLabel {
public:
    FittingLabel() {
        setTextFormat(Qt::PlainText);  // a status text is shown as it is, never as markup
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        const QRect area = contentsRect();
        QFont font = this->font();
        if (font.pixelSize() <= 0) font.setPixelSize(QFontInfo(font).pixelSize());
        const int floor = std::min(font.pixelSize(), kSmallestPixelSize);
        bool shrunk = false;
        while (QFontMetrics(font).horizontalAdvance(text()) > area.width() && font.pixelSize() > floor) {
            font.setPixelSize(font.pixelSize() - 1);
            shrunk = true;
        }
        const QString shown = QFontMetrics(font).elidedText(text(), Qt::ElideRight, area.width());
        const QString tip = shown == text() ? QString() : text();
        if (toolTip() != tip) setToolTip(tip);
        if (!shrunk && shown == text()) {
            QLabel::paintEvent(event);  // fits as it is
            return;
        }
        QPainter painter(this);
        painter.setFont(font);
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(area, static_cast<int>(alignment()), shown);
    }

private:
    static constexpr int kSmallestPixelSize = 10;
};

QLabel* newLabel() {
    return new FittingLabel;
}
}  // namespace

TextField::TextField(Rect frame) : Control(newLabel(), frame) {
    // A new text field is editable, bordered and filled, until told otherwise.
    setEditable(true);
    setBordered(true);
    setDrawsBackground(true);
}

void TextField::setEditable(bool editable) {
    if (auto* label = qobject_cast<QLabel*>(widget())) {
        label->setTextInteractionFlags(editable ? Qt::TextEditorInteraction : Qt::NoTextInteraction);
    }
}

void TextField::setBordered(bool bordered) {
    if (auto* label = qobject_cast<QLabel*>(widget())) {
        label->setFrameStyle(bordered ? (QFrame::Box | QFrame::Plain) : QFrame::NoFrame);
    }
}

void TextField::setDrawsBackground(bool draws) {
    if (auto* label = qobject_cast<QLabel*>(widget())) {
        label->setBackgroundRole(QPalette::Base);
        label->setAutoFillBackground(draws);
    }
}

void TextField::setFont(const Font& font) {
    if (QWidget* label = widget()) label->setFont(toQFont(font));
}

void TextField::setStringValue(std::string_view text) {
    if (auto* label = qobject_cast<QLabel*>(widget())) label->setText(toQString(text));
}

std::string TextField::stringValue() const {
    const auto* label = qobject_cast<const QLabel*>(widget());
    return label != nullptr ? toUtf8(label->text()) : std::string();
}

// --- PopUpButton ---

namespace {
QComboBox* newComboBox() {
    auto* combo = new QComboBox;
    combo->setEditable(false);  // a pop-up list: choose an entry, type nothing
    return combo;
}

// Entries added to a list with no selected entry leave the first one selected.
void selectFirstIfNone(QComboBox* combo) {
    if (combo->currentIndex() < 0 && combo->count() > 0) combo->setCurrentIndex(0);
}
}  // namespace

PopUpButton::PopUpButton(Rect frame) : Control(newComboBox(), frame) {}

void PopUpButton::removeAllItems() {
    if (auto* combo = qobject_cast<QComboBox*>(widget())) combo->clear();
}

void PopUpButton::addItemsWithTitles(const std::vector<std::string>& titles) {
    auto* combo = qobject_cast<QComboBox*>(widget());
    if (combo == nullptr) return;
    QStringList list;
    list.reserve(static_cast<qsizetype>(titles.size()));
    for (const auto& title : titles) list.append(toQString(title));
    combo->addItems(list);
    selectFirstIfNone(combo);
}

void PopUpButton::addItemWithTitle(std::string_view title) {
    auto* combo = qobject_cast<QComboBox*>(widget());
    if (combo == nullptr) return;
    combo->addItem(toQString(title));
    selectFirstIfNone(combo);
}

void PopUpButton::selectItemWithTitle(std::string_view title) {
    auto* combo = qobject_cast<QComboBox*>(widget());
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
    const auto* combo = qobject_cast<const QComboBox*>(widget());
    if (combo == nullptr || combo->currentIndex() < 0) return std::nullopt;
    return toUtf8(combo->itemText(combo->currentIndex()));
}

std::vector<std::string> PopUpButton::itemTitles() const {
    std::vector<std::string> titles;
    if (const auto* combo = qobject_cast<const QComboBox*>(widget())) {
        titles.reserve(static_cast<std::size_t>(combo->count()));
        for (int i = 0; i < combo->count(); ++i) titles.push_back(toUtf8(combo->itemText(i)));
    }
    return titles;
}

// --- Button ---

Button::Button(Rect frame) : Control(new QPushButton, frame), receiver_(std::make_unique<QObject>()) {
    // The receiver dies with this object, and the connection with it: a click on a widget that
    // outlives its Button reaches nothing.
    QObject::connect(static_cast<QPushButton*>(widget()), &QPushButton::clicked, receiver_.get(),
                     [this] { sendAction(); });
}

Button::~Button() = default;

void Button::setTitle(std::string_view title) {
    if (auto* button = qobject_cast<QPushButton*>(widget())) button->setText(toQString(title));
}

std::string Button::title() const {
    const auto* button = qobject_cast<const QPushButton*>(widget());
    return button != nullptr ? toUtf8(button->text()) : std::string();
}

void Button::setBezelStyle(BezelStyle style) {
    // The rounded bezel is Qt's ordinary push button.
    if (auto* button = qobject_cast<QPushButton*>(widget())) button->setFlat(style != BezelStyle::Rounded);
}

void Button::setTarget(const std::shared_ptr<Object>& target) {
    target_ = target;
}

void Button::setAction(Selector action) {
    action_ = action;
}

void Button::performClick() {
    if (auto* button = qobject_cast<QPushButton*>(widget())) button->click();
}

void Button::sendAction() {
    // Held for the length of the call, so the target cannot vanish while it runs.
    const std::shared_ptr<Object> target = target_.lock();
    if (target && action_ != nullptr) (target.get()->*action_)();
}

// --- Window ---

struct Window::Handle {
    QPointer<QWidget> widget;
};

Window::Window(Rect contentRect, unsigned styleMask, Backing /*backing*/, bool /*defer*/)
    : handle_(std::make_unique<Handle>()) {
    // Qt double-buffers every window and creates it when first shown: backing and defer need nothing.
    auto* widget = new WindowWidget(windowFlags(styleMask), [](const QWidget* closing) {
        Application::sharedApplication().windowClosed(closing);
    });
    const QSize size(roundedEdge(contentRect.width), roundedEdge(contentRect.height));
    if (styleMask & Resizable) {
        widget->resize(size);
    } else {
        widget->setFixedSize(size);
    }
    widget->content()->setGeometry(widget->rect());
    handle_->widget = widget;
    content_ = std::make_shared<View>(widget->content());
}

Window::~Window() {
    content_.reset();
    delete handle_->widget.data();  // a top-level widget has no parent to delete it
}

void Window::setTitle(std::string_view title) {
    if (QWidget* widget = handle_->widget) widget->setWindowTitle(toQString(title));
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

QWidget* Window::widget() const {
    return handle_->widget.data();
}

// --- Application ---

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

void Application::setDelegate(const std::shared_ptr<ApplicationDelegate>& delegate) {
    delegate_ = delegate;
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

void Application::windowClosed(const QWidget* closing) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != closing && dynamic_cast<WindowWidget*>(widget) != nullptr && widget->isVisible())
            return;
    }
    const std::shared_ptr<ApplicationDelegate> delegate = delegate_.lock();
    if (delegate && delegate->applicationShouldTerminateAfterLastWindowClosed(*this)) terminate();
}

}  // namespace toolkit

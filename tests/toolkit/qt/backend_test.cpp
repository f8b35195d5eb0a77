/*
 * Tests the Qt backend by building toolkit objects such as windows, text fields, pop-up lists and
 * buttons, then reaching each one's Qt widget through Native::widget and checking its geometry,
 * flags, texts, drawing and lifetime. Frames are given with a bottom-left origin and must land as
 * Qt's top-left geometry within the parent's height. The cross-backend cases (pop-up steps, close
 * keys, volume notices) run here with Qt readers and key presses. Drawing checks compare grabbed
 * images of one label, so each sets a text and grabs it before setting the next. The ownership
 * tests check that once Qt deletes a widget, its control no longer reaches it.
 */
#include "toolkit/toolkit.hpp"

#include "tests/support/toolkit_session.hpp"
#include "tests/toolkit/cases.hpp"
#include "tests/toolkit/close_keys.hpp"
#include "tests/toolkit/native_list.hpp"
#include "tests/toolkit/targets.hpp"
#ifdef __linux__
#include "tests/toolkit/volume_notices.hpp"
#endif
#include "toolkit/qt/fitting_label.hpp"
#include "toolkit/qt/native.hpp"

#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace toolkit;
using toolkit_cases::kUtilityMask;

namespace {

// qobject_cast gives null when the control has no widget or its widget is not a QLabel, so callers
// assert on the result before using it.
QLabel* labelOf(const Control& control) {
    return qobject_cast<QLabel*>(Native::widget(control));
}
QComboBox* comboOf(const Control& control) {
    return qobject_cast<QComboBox*>(Native::widget(control));
}

}  // namespace

// --- Frames ---

struct FrameCase {
    // Printed with a failing expectation, to tell the cases apart.
    const char* name;
    // In the toolkit's coordinates: origin at the parent's bottom-left, y growing upward.
    Rect frame;
    // The parent's height that the frame is flipped within; Qt's top is this height minus the
    // frame's top edge.
    int parentHeight;
    // Qt geometry with a top-left origin, whole pixels.
    QRect expected;
};

// Each edge is flipped and rounded on its own, and the size is the distance between the rounded
// edges. For the picker {20, 70, 300, 26} in 150, the top is 150 - (70 + 26) = 54. For {0, 0.4,
// 10, 10.4} in 100, the top 89.2 rounds to 89 and the bottom 99.6 to 100, so the height is 11, not
// the 10 that rounding 10.4 would give.
TEST(FrameConversion, BottomLeftFramesLandAtQtTopLeftGeometry) {
    const FrameCase cases[] = {
        {"status label", {20, 104, 300, 24}, 150, QRect(20, 22, 300, 24)},
        {"picker", {20, 70, 300, 26}, 150, QRect(20, 54, 300, 26)},
        {"disconnect button", {20, 22, 145, 34}, 150, QRect(20, 94, 145, 34)},
        {"reconnect button", {175, 22, 145, 34}, 150, QRect(175, 94, 145, 34)},
        {"whole content area", {0, 0, 340, 150}, 150, QRect(0, 0, 340, 150)},
        {"taller than the parent", {0, 0, 10, 40}, 30, QRect(0, -10, 10, 40)},
        {"half pixels round their edges", {0.5, 0.5, 10, 10}, 100, QRect(1, 90, 10, 10)},
        {"the size follows the rounded edges", {0, 0.4, 10, 10.4}, 100, QRect(0, 89, 10, 11)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Native::geometry(c.frame, c.parentHeight), c.expected) << c.name;
    }
}

// The lower frame spans 89.6 to 100, which rounds to rows 90 through 99. The upper spans 79.2 to
// 89.6, which rounds to rows 79 through 89. They meet with no gap or overlap, which rounding each
// size alone would not guarantee.
TEST(FrameConversion, FramesThatTouchStillTouch) {
    const QRect below = Native::geometry({0, 0, 10, 10.4}, 100);
    const QRect above = Native::geometry({0, 10.4, 10, 10.4}, 100);
    EXPECT_EQ(above.bottom() + 1, below.top());
}

// --- Window and view ---

TEST(Window, UtilityWindowHasTitleAndCloseButtonOnlyAndAFixedContentArea) {
    // With the utility mask the widget becomes a Qt::Tool window with only a title and close
    // button, and a fixed size equal to the content area.
    Window window({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    QWidget* widget = Native::widget(window);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->windowType(), Qt::Tool);
    const Qt::WindowFlags flags = widget->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(widget->minimumSize(), QSize(340, 150));
    EXPECT_EQ(widget->maximumSize(), QSize(340, 150));
    ASSERT_NE(window.contentView(), nullptr);
    EXPECT_EQ(Native::widget(*window.contentView())->size(), QSize(340, 150));
    // contentView hands back the same view on every call, not a new one.
    EXPECT_EQ(window.contentView(), window.contentView());
}

TEST(Window, PlainResizableWindowKeepsItsButtons) {
    Window window({0, 0, 200, 100}, Titled | Closable | Miniaturizable | Resizable, Backing::Buffered, false);
    QWidget* widget = Native::widget(window);
    EXPECT_EQ(widget->windowType(), Qt::Window);
    EXPECT_TRUE(widget->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(widget->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_NE(widget->minimumSize(), widget->maximumSize());
    EXPECT_EQ(widget->size(), QSize(200, 100));
}

// The title arrives as UTF-8 and must reach Qt as the same text. The floating level maps to
// WindowStaysOnTopHint.
TEST(Window, TitleLevelCentreAndFront) {
    Window window({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    QWidget* widget = Native::widget(window);
    window.setTitle("D\u00E9connexion de disque");
    EXPECT_EQ(widget->windowTitle(), QString::fromUtf8("D\u00E9connexion de disque"));

    window.setLevel(kFloatingWindowLevel);
    EXPECT_TRUE(widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    window.center();
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // frameGeometry includes the window's decorations, so the whole framed window is centred on
    // the primary screen's available area.
    EXPECT_EQ(widget->frameGeometry().center(), screen->availableGeometry().center());

    window.makeKeyAndOrderFront();
    EXPECT_TRUE(widget->isVisible());
    // Changing the level of a shown window must not hide it.
    window.setLevel(0);
    // QWidget::setWindowFlags hides a shown window, so the level setter must show it again; the
    // checks on each level change catch that.
    EXPECT_FALSE(widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(widget->isVisible());
    window.setLevel(kFloatingWindowLevel);
    EXPECT_TRUE(widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(widget->isVisible());
}

// In the 100-high content view the label {10, 10, 50, 20} lands at top 100 - 30 = 70. After the
// resize to 160 it lands at 160 - 30 = 130, and the popup moves from 34 to 94. Both shift by the
// added 60 and keep their distance to the bottom edge.
TEST(View, SubviewsLandAtTheirFramesAndKeepTheirBottomDistanceWhenTheViewGrows) {
    Window window({0, 0, 200, 100}, Titled | Resizable, Backing::Buffered, false);
    auto label = std::make_shared<TextField>(Rect{10, 10, 50, 20});
    auto popup = std::make_shared<PopUpButton>(Rect{10, 40, 120, 26});
    window.contentView()->addSubview(label);
    window.contentView()->addSubview(popup);
    EXPECT_EQ(Native::widget(*label)->parentWidget(), Native::widget(*window.contentView()));
    EXPECT_EQ(Native::widget(*label)->geometry(), QRect(10, 70, 50, 20));
    EXPECT_EQ(Native::widget(*popup)->geometry(), QRect(10, 34, 120, 26));

    window.makeKeyAndOrderFront();
    EXPECT_TRUE(Native::widget(*label)->isVisible());
    // Qt leaves a child added to a shown parent hidden until it is shown, so this checks that
    // addSubview shows a late subview.
    auto late = std::make_shared<TextField>(Rect{100, 0, 50, 20});
    window.contentView()->addSubview(late);
    EXPECT_TRUE(Native::widget(*late)->isVisible());
    // The native widget is resized directly, not through the toolkit, so the content view must
    // follow Qt's resize on its own.
    Native::widget(window)->resize(200, 160);
    EXPECT_EQ(Native::widget(*window.contentView())->size(), QSize(200, 160));
    EXPECT_EQ(Native::widget(*label)->geometry(), QRect(10, 130, 50, 20));
    EXPECT_EQ(Native::widget(*popup)->geometry(), QRect(10, 94, 120, 26));
}

// --- Text field ---

// That texts come back byte for byte is the toolkit's contract (toolkit_contract_test); here, that
// the widgets hold the very code points, a leading U+FEFF included.
TEST(Texts, TheWidgetsHoldTheSameCodePoints) {
    TextField field({20, 104, 300, 24});
    PopUpButton popup({20, 70, 300, 26});
    for (const auto& text : toolkit_cases::trickyTexts()) {
        SCOPED_TRACE(text);
        // Behind a first letter no decoder takes a U+FEFF for a byte-order mark.
        const std::string behindX = "x" + text;
        // The string is decoded with "x" in front, then mid(1) drops the "x", so a leading U+FEFF
        // stays in the expected text as a code point.
        const QString expected =
            QString::fromUtf8(behindX.data(), static_cast<qsizetype>(behindX.size())).mid(1);
        field.setStringValue(text);
        EXPECT_EQ(labelOf(field)->text(), expected);
        // Emptying the list first leaves the new text as the one entry, which the combo then shows
        // as its current text.
        popup.removeAllItems();
        popup.addItemWithTitle(text);
        EXPECT_EQ(comboOf(popup)->currentText(), expected);
    }
    // Markup in a volume name is shown as written.
    EXPECT_EQ(labelOf(field)->textFormat(), Qt::PlainText);
}

// What a label draws, as an image.
QImage drawn(TextField& field, const std::string& text) {
    // grab() renders the widget to a pixmap even when it is not on screen, so two texts can be
    // compared by their images.
    field.setStringValue(text);
    return Native::widget(field)->grab().toImage();
}

TEST(TextField, DrawsOneLineLeftToRightAndKeepsTheTextItWasGiven) {
    TextField field({20, 104, 300, 24});
    toolkit_cases::asStatusLabel(field);
    const struct {
        const char* name;
        std::string text;
        std::string drawnAs;  // what the same label draws for this plain text
    } cases[] = {
        {"a line separator is one sign on the same line",
         "\u23CF \u00AB x\u2028y \u00BB d\u00E9connect\u00E9",
         "\u23CF \u00AB x\u21B5y \u00BB d\u00E9connect\u00E9"},
        {"a paragraph separator and a line feed too", "a\u2029b\nc", "a\u21B5b\u21B5c"},
        {"an override does not reorder what follows the name",
         "\u23CF \u00AB abc\u202Exyz \u00BB d\u00E9connect\u00E9",
         "\u23CF \u00AB abcxyz \u00BB d\u00E9connect\u00E9"},
        {"a right-to-left name does not turn the line around",
         "\u00AB \u05E9\u05DC\u05D5\u05DD \u00BB d\u00E9connect\u00E9",
         "\u200E\u00AB \u05E9\u05DC\u05D5\u05DD \u00BB d\u00E9connect\u00E9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage expected = drawn(field, c.drawnAs);
        EXPECT_TRUE(drawn(field, c.text) == expected);
        EXPECT_EQ(field.stringValue(), c.text);
        EXPECT_EQ(labelOf(field)->toolTip(), QString());  // it fits: nothing was cut
    }
    // The drawing above is not blank, and a different text does draw differently.
    EXPECT_FALSE(drawn(field, "abc") == drawn(field, "abd"));
}

// Before the setters, the label carries the defaults checked below. After them it must be
// read-only, frameless and unfilled, in a bold face of the application font's family at a pixel
// size of 13.
TEST(TextField, SettersMakeAPlainLabelInTheBoldSystemFont) {
    TextField field({20, 104, 300, 24});
    QLabel* label = labelOf(field);
    ASSERT_NE(label, nullptr);
    // Like a new NSTextField: editable, bordered and filled until told otherwise.
    EXPECT_NE(label->textInteractionFlags(), Qt::NoTextInteraction);
    EXPECT_NE(label->frameShape(), QFrame::NoFrame);
    EXPECT_TRUE(label->autoFillBackground());

    field.setEditable(false);
    field.setBordered(false);
    field.setDrawsBackground(false);
    field.setFont(Font::boldSystemFontOfSize(13));
    EXPECT_EQ(label->textInteractionFlags(), Qt::NoTextInteraction);
    EXPECT_EQ(label->frameShape(), QFrame::NoFrame);
    EXPECT_FALSE(label->autoFillBackground());
    EXPECT_TRUE(label->font().bold());
    EXPECT_EQ(label->font().pixelSize(), 13);
    EXPECT_EQ(label->font().family(), QApplication::font().family());
}

TEST(TextField, ATextTooWideForTheLabelIsShownWholeInItsTooltipAndKeptWhole) {
    TextField field({20, 104, 300, 24});
    toolkit_cases::asStatusLabel(field);
    QLabel* label = labelOf(field);
    ASSERT_NE(label, nullptr);
    // A line that a size smaller than the label's would fit: the label has one size, and cuts it.
    std::string justTooWide = "⚠️ ";
    // A text is grown one 'x' at a time until it is just wider than the label's 300 pixels. The
    // assertion after it checks that a font one pixel smaller would fit this text, so the label
    // has to cut the text rather than shrink its font.
    while (QFontMetrics(label->font()).horizontalAdvance(Native::string(justTooWide)) <= 300)
        justTooWide += 'x';
    QFont smaller = label->font();
    smaller.setPixelSize(label->font().pixelSize() - 1);
    ASSERT_LE(QFontMetrics(smaller).horizontalAdvance(Native::string(justTooWide)), 300);
    const struct {
        const char* name;
        std::string text;
        bool tooWide;
    } cases[] = {
        {"fits", "Rien à reconnecter.", false},
        {"fits only at a smaller size", justTooWide, true},
        {"too wide", "⚠️ " + std::string(120, 'W'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field.setStringValue(c.text);
        // The tooltip is checked after this grab, and the text holds each case's own value by
        // then.
        label->grab();  // paints it, as showing it would
        EXPECT_EQ(field.stringValue(), c.text);
        EXPECT_EQ(label->toolTip().toStdString(), c.tooWide ? c.text : "");
        // What it draws, in its own font at its own size: the whole line, or its head and "…"
        // within its width; the same as that head set as the text.
        const std::string line = static_cast<FittingLabel*>(label)->drawnLine().drawn;
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(Native::string(line)), 300) << line;
        EXPECT_EQ(line.ends_with("…"), c.tooWide) << line;
        if (c.tooWide) {
            // The "…" is three bytes in UTF-8, so dropping the last three bytes leaves the head,
            // which must begin the full text.
            EXPECT_TRUE(c.text.starts_with(line.substr(0, line.size() - 3))) << line;
        }
        const QImage image = label->grab().toImage();
        // Setting the head and "…" as the text must draw the same image, so the cut is made in the
        // label's own font rather than at a smaller size.
        EXPECT_TRUE(drawn(field, line) == image) << "drawn at the label's one size";
    }
}

// A text that looks like markup is shown as it is in the tooltip too, never formatted.
TEST(TextField, ATooltipShowsMarkupAsText) {
    TextField field({20, 104, 300, 24});
    toolkit_cases::asStatusLabel(field);
    QLabel* label = labelOf(field);
    ASSERT_NE(label, nullptr);
    const std::string text =
        "⏏ « <b>gras</b> & <i>" + std::string(80, 'W') + "</i> » déconnecté (reste branché)";
    field.setStringValue(text);
    label->grab();
    // The label keeps the raw text as its tooltip.
    ASSERT_EQ(label->toolTip().toStdString(), text);
    // Sending a ToolTip help event makes Qt show the label's tooltip, which QToolTip::text() then
    // reads back. The escaped entities show that the tooltip was handed over as escaped text, so
    // Qt's rich-text detection leaves the markup as literal characters.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), label->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(label, &help);
    const QString shown = QToolTip::text();
    EXPECT_TRUE(shown.contains("&lt;b&gt;gras&lt;/b&gt; &amp; &lt;i&gt;")) << shown.toStdString();
    // Hidden here, so the tooltip is not left showing during later tests.
    QToolTip::hideText();
}

// Qt's text layout took seconds over one character of many thousand combining marks, at every
// paint: the label draws only what one line can show, and keeps its text whole.
TEST(TextField, DrawsNoMoreOfAnOverlongCharacterThanOneLineCanShow) {
    TextField field({20, 104, 300, 24});
    toolkit_cases::asStatusLabel(field);
    QLabel* label = labelOf(field);
    ASSERT_NE(label, nullptr);
    // Each case pairs an overlong text with the line that stands for what it should show. Drawing
    // the text must match drawing that line, tooltip included, while stringValue still returns the
    // whole text.
    for (const auto& c : toolkit_cases::overlongTexts()) {
        SCOPED_TRACE(c.name);
        const QImage expected = drawn(field, c.line);
        const QString expectedTip = label->toolTip();
        EXPECT_TRUE(drawn(field, c.text) == expected);
        EXPECT_TRUE(label->toolTip() == expectedTip);
        EXPECT_EQ(field.stringValue(), c.text);
    }
}

// --- Pop-up list ---

TEST(PopUpButton, IsAPopUpListThatStartsEmpty) {
    PopUpButton popup({20, 70, 300, 26});
    QComboBox* combo = comboOf(popup);
    ASSERT_NE(combo, nullptr);
    // A non-editable combo is a pick-only list, with no text entry.
    EXPECT_FALSE(combo->isEditable());
    EXPECT_TRUE(popup.itemTitles().empty());
    EXPECT_EQ(popup.titleOfSelectedItem(), std::nullopt);
}

// The combo box holds the entries of every case and shows what is selected.
TEST(PopUpButton, TheComboBoxHoldsTheEntriesOfEveryCase) {
    // The reader reports the combo's current index and current text as its selected index and
    // shown text, and each entry's text as the titles, all converted back to UTF-8.
    toolkit_cases::expectEveryCaseOnTheNativeList([](const PopUpButton& popup) {
        const QComboBox* combo = comboOf(popup);
        toolkit_cases::NativeList native{.selectedIndex = combo->currentIndex(),
                                         .shown = {Native::utf8(combo->currentText())}};
        for (int i = 0; i < combo->count(); ++i) native.titles.push_back(Native::utf8(combo->itemText(i)));
        return native;
    });
}

// Duplicates are kept, and the first entry is selected as the list fills. Selecting a missing
// title clears the selection to -1, and an entry added while nothing is selected brings the combo
// back to its first entry. The decomposed title must come back byte for byte, not normalised.
TEST(PopUpButton, TheComboBoxShowsTheSelectedEntry) {
    const std::string decomposed = "E\u0301te\u0301 \U0001F50C";
    PopUpButton popup({20, 70, 300, 26});
    QComboBox* combo = comboOf(popup);
    popup.addItemsWithTitles({"b", decomposed, "b"});
    EXPECT_EQ(combo->currentIndex(), 0);
    popup.selectItemWithTitle(decomposed);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(combo->currentText().toStdString(), decomposed);
    popup.addItemWithTitle("c");
    EXPECT_EQ(combo->currentIndex(), 1);
    popup.selectItemWithTitle("absent");
    EXPECT_EQ(combo->currentIndex(), -1);
    popup.addItemWithTitle("d");
    EXPECT_EQ(combo->currentIndex(), 0);
    popup.removeAllItems();
    EXPECT_EQ(combo->count(), 0);
    EXPECT_EQ(combo->currentIndex(), -1);
}

// --- Button ---

TEST(Button, AMouseClickSendsTheActionToTheTarget) {
    // The action names a method of DerivedCounter, and a real mouse click on the shown button must
    // call it once on the target.
    Window window({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    auto button = std::make_shared<Button>(Rect{20, 22, 145, 34});
    button->setTitle("\u23CF D\u00E9connecter");
    button->setBezelStyle(BezelStyle::Rounded);
    auto target = std::make_shared<DerivedCounter>();
    button->setTarget(target);
    button->setAction(selector(&DerivedCounter::other));
    window.contentView()->addSubview(button);
    window.makeKeyAndOrderFront();

    EXPECT_EQ(button->title(), "\u23CF D\u00E9connecter");
    QTest::mouseClick(Native::widget(*button), Qt::LeftButton);
    EXPECT_EQ(target->others, 1);
}

TEST(Button, AWidgetThatOutlivesItsButtonReachesNothing) {
    Window window({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    auto target = std::make_shared<Counter>();
    auto button = std::make_shared<Button>(Rect{20, 22, 145, 34});
    button->setTarget(target);
    button->setAction(selector(&Counter::hit));
    window.contentView()->addSubview(button);
    auto* widget = qobject_cast<QPushButton*>(Native::widget(*button));
    // Dropping the control leaves only the content view's widget holding the QPushButton. A click
    // on it must find no control behind it and reach no target.
    button.reset();
    ASSERT_NE(widget, nullptr);  // the view's widget owns it now
    widget->click();
    EXPECT_EQ(target->hits, 0);
}

// --- Destroyed widgets ---

TEST(Ownership, AControlOwnsItsWidgetOnlyUntilAViewAdoptsIt) {
    // A control never added to a view deletes its widget when it goes, as the QPointer turning
    // null shows. Once a view has adopted the widget, it outlives the control.
    auto loose = std::make_unique<TextField>(Rect{0, 0, 10, 10});
    QPointer<QWidget> looseWidget = Native::widget(*loose);
    loose.reset();
    EXPECT_TRUE(looseWidget.isNull());

    Window window({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    auto adopted = std::make_shared<TextField>(Rect{0, 0, 10, 10});
    window.contentView()->addSubview(adopted);
    QPointer<QWidget> adoptedWidget = Native::widget(*adopted);
    adopted.reset();
    EXPECT_FALSE(adoptedWidget.isNull());
}

TEST(Ownership, ControlsNeverTouchAWidgetThatQtDestroyed) {
    // Destroying the Window deletes its top-level widget, and Qt deletes every child widget with
    // it.
    auto window = std::make_unique<Window>(Rect{0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    auto label = std::make_shared<TextField>(Rect{20, 104, 300, 24});
    auto popup = std::make_shared<PopUpButton>(Rect{20, 70, 300, 26});
    auto button = std::make_shared<Button>(Rect{20, 22, 145, 34});
    auto target = std::make_shared<Counter>();
    button->setTarget(target);
    button->setAction(selector(&Counter::hit));
    const std::shared_ptr<View> content = window->contentView();
    content->addSubview(label);
    content->addSubview(popup);
    content->addSubview(button);
    popup->addItemsWithTitles({"a"});

    window.reset();  // the top-level widget goes, and every child with it
    EXPECT_EQ(Native::widget(*label), nullptr);
    EXPECT_EQ(Native::widget(*popup), nullptr);
    EXPECT_EQ(Native::widget(*button), nullptr);
    EXPECT_EQ(Native::widget(*content), nullptr);

    // Each call below runs against a control whose widget is gone. It must change nothing and
    // return the empty answer ("", nullopt, no titles), and the click must not reach the target.
    label->setStringValue("x");
    label->setEditable(false);
    label->setFont(Font::boldSystemFontOfSize(13));
    EXPECT_EQ(label->stringValue(), "");
    popup->removeAllItems();
    popup->addItemsWithTitles({"b"});
    popup->addItemWithTitle("c");
    popup->selectItemWithTitle("c");
    EXPECT_EQ(popup->titleOfSelectedItem(), std::nullopt);
    EXPECT_TRUE(popup->itemTitles().empty());
    button->setTitle("t");
    button->performClick();
    EXPECT_EQ(button->title(), "");
    EXPECT_EQ(target->hits, 0);
    content->addSubview(std::make_shared<TextField>(Rect{0, 0, 1, 1}));
    // The controls' destructors run at the end of the test: no double delete.
}

// The control must notice its widget's deletion and report null. It then neither writes to the
// deleted widget nor deletes it again in its own destructor.
TEST(Ownership, AnUnadoptedWidgetDeletedByHandIsNotDeletedAgain) {
    TextField field({0, 0, 10, 10});
    delete Native::widget(field);
    EXPECT_EQ(Native::widget(field), nullptr);
    field.setStringValue("x");
}

// --- Application ---

// The rules of the last window's closing are the contract's (toolkit_contract_test); here, that Qt
// itself ends nothing when a window closes.
TEST(Application, QtLeavesTheLastWindowToTheDelegate) {
    // The call sets up the shared application, after which Qt's own quit-on-last-window behaviour
    // must be off.
    Application::sharedApplication();
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
}

// Ctrl+W and Ctrl+Q pressed in the window, its pop-up list holding the keyboard: the close button's
// road.
TEST(Application, CtrlWAndCtrlQCloseAsTheCloseButtonDoes) {
    // The first function shows the window and focuses the combo. It returns a condition to wait
    // for, because a window becomes active only later, through the window system. The second
    // function presses Ctrl with the key's letter on the combo.
    for (const auto& c : close_keys::cases()) {
        close_keys::run(
            c,
            [](Window& window, PopUpButton& popup) {
                window.makeKeyAndOrderFront();
                QWidget* combo = Native::widget(popup);
                combo->setFocus();
                return [combo] { return combo->isActiveWindow() && combo->hasFocus(); };
            },
            [](rules::CloseKey key, PopUpButton& popup) {
                // The key is cast to a lowercase letter, and Qt::Key_A to Qt::Key_Z are
                // consecutive, so a key whose letter is 'w' gives Key_A + 22, which is Key_W.
                const auto letter = static_cast<Qt::Key>(Qt::Key_A + (static_cast<char>(key) - 'a'));
                QTest::keyClick(Native::widget(popup), letter, Qt::ControlModifier);
            });
    }
}

// --- The workspace ---

#ifdef __linux__
// Linux's notices of /Volumes, read by Qt's event loop, reach the workspace's observers.
TEST(Workspace, FoldersThatComeAndGoUnderTheVolumesReachTheObservers) {
    PRIVATE_VOLUMES_OR_SKIP(volumes);
    volume_notices::comeAndGoReachTheirObservers();
}

TEST(Workspace, NothingIsWatchedOnceTheLastObserverHasGone) {
    PRIVATE_VOLUMES_OR_SKIP(volumes);
    volume_notices::nothingOnceTheLastObserverHasGone();
}
#endif

#include "toolkit/qt/fitting_label.hpp"

#include "text/text.hpp"
#include "toolkit/qt/native.hpp"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QTextDocument>
#include <QTextOption>
#include <QToolTip>

#include <algorithm>

namespace toolkit {

FittingLabel::FittingLabel() {
    setTextFormat(Qt::PlainText);  // a status text is shown as it is, never as markup
}

void FittingLabel::paintEvent(QPaintEvent* /*event*/) {
    if (line_.isNull() || lineOf_ != text()) {
        lineOf_ = text();
        line_ = Native::string(text::oneLineForDisplay(Native::utf8(lineOf_)));
    }
    const QString& line = line_;
    QTextOption option(alignment());
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);

    const QRect area = contentsRect();
    QFont font = this->font();
    if (font.pixelSize() <= 0) font.setPixelSize(QFontInfo(font).pixelSize());
    const int floor = std::min(font.pixelSize(), kSmallestPixelSize);
    while (QFontMetrics(font).horizontalAdvance(line, option) > area.width() && font.pixelSize() > floor) {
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

bool FittingLabel::event(QEvent* event) {
    // Qt shows a tip that looks like markup as markup: a volume named "<b>x</b>" is shown as named.
    if (event->type() == QEvent::ToolTip && !toolTip().isEmpty()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                           Qt::convertFromPlainText(toolTip(), Qt::WhiteSpaceNoWrap), this);
        return true;
    }
    return QLabel::event(event);
}

}  // namespace toolkit

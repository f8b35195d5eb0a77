#include "toolkit/qt/fitting_label.hpp"

#include "toolkit/qt/native.hpp"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QTextDocument>
#include <QTextOption>
#include <QToolTip>

namespace toolkit {

namespace {

QTextOption lineOption(Qt::Alignment alignment) {
    QTextOption option(alignment);
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);
    return option;
}

// The label's width in its font, as QPainter lays the line out.
class QtLabelWidth : public rules::LabelWidth {
public:
    QtLabelWidth(const QFont& font, const QTextOption& option, int width)
        : metrics_(font), option_(option), width_(width) {}
    bool fits(std::string_view line) const override {
        return metrics_.horizontalAdvance(Native::string(line), option_) <= width_;
    }

private:
    QFontMetrics metrics_;
    QTextOption option_;
    int width_;
};

}  // namespace

FittingLabel::FittingLabel() {
    setTextFormat(Qt::PlainText);  // a status text is shown as it is, never as markup
}

const rules::LabelLine& FittingLabel::drawnLine() {
    const int width = contentsRect().width();
    if (widthOf_ < 0 || lineOf_ != text() || fontOf_ != font() || widthOf_ != width) {
        lineOf_ = text();
        fontOf_ = font();
        widthOf_ = width;
        line_ =
            rules::labelLine(Native::utf8(lineOf_), QtLabelWidth(fontOf_, lineOption(alignment()), width));
    }
    return line_;
}

void FittingLabel::paintEvent(QPaintEvent* /*event*/) {
    const rules::LabelLine& line = drawnLine();
    const QString tip = line.cut() ? Native::string(line.line) : QString();
    if (toolTip() != tip) setToolTip(tip);

    QPainter painter(this);
    drawFrame(&painter);
    painter.setLayoutDirection(Qt::LeftToRight);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(QRectF(contentsRect()), Native::string(line.drawn), lineOption(alignment()));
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

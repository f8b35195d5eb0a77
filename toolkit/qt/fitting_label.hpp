// A one-line label. It draws the one-line form of its text (breaks as one sign, direction controls
// left out, no more than one line can show) left to right, so that a name can neither wrap the
// status nor reorder what follows it; a line too wide for it is drawn in a smaller size, down to a
// floor, and past that cut with an ellipsis, the whole line then in its tooltip. Its text itself
// never changes, so what assistive technologies read is always exactly the text that was set.
#pragma once

#include <QLabel>

namespace toolkit {

class FittingLabel : public QLabel {
public:
    FittingLabel();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    static constexpr int kSmallestPixelSize = 10;

    // The line drawn for the text last painted: a text may be a mebibyte long, of which the line
    // keeps a few hundred characters, so it is made again only when the text changes.
    QString lineOf_;
    QString line_;
};

}  // namespace toolkit

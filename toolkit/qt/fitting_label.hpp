// A one-line label. It draws what the toolkit's rule makes of its text (toolkit/contract.hpp: the
// one-line form, in its one font, cut with "…" at its width) left to right, so that a name can
// neither wrap the status nor reorder what follows it; a cut line is whole in its tooltip. Its text
// itself never changes, so what assistive technologies read is always exactly the text that was set.
#pragma once

#include "toolkit/contract.hpp"

#include <QFont>
#include <QLabel>
#include <QString>

namespace toolkit {

class FittingLabel : public QLabel {
public:
    FittingLabel();

    // What the label draws of its text now, in its font and at its width.
    const rules::LabelLine& drawnLine();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    // A text may be a mebibyte long, of which the line keeps a few hundred characters, and cutting
    // it measures it several times: the line is made again only when the text, the font or the
    // width changes.
    QString lineOf_;
    QFont fontOf_;
    int widthOf_ = -1;
    rules::LabelLine line_;
};

}  // namespace toolkit

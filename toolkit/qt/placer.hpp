// Keeps the controls of one view at their frames: a frame is anchored at the bottom left, so when
// the view's height changes every control has to move in Qt's top-left coordinates.
#pragma once

#include "toolkit/toolkit.hpp"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <utility>
#include <vector>

namespace toolkit {

class Placer : public QObject {
public:
    explicit Placer(QWidget* view);
    void place(QWidget* child, Rect frame);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* view_;  // our parent: it outlives us
    std::vector<std::pair<QPointer<QWidget>, Rect>> placed_;
};

}  // namespace toolkit

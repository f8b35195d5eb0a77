/*
 * Re-places each placed child whenever the view resizes, because a bottom-left frame maps to Qt's
 * top-left geometry through the view's height.
 */
#include "toolkit/qt/placer.hpp"

#include "toolkit/qt/native.hpp"

#include <QEvent>

namespace toolkit {

Placer::Placer(QWidget* view) : QObject(view), view_(view) {
    view->installEventFilter(this);
}

void Placer::place(QWidget* child, Rect frame) {
    placed_.emplace_back(child, frame);
    child->setGeometry(Native::geometry(frame, view_->height()));
}

bool Placer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::Resize) {
        // Children that Qt has already destroyed are dropped first.
        std::erase_if(placed_, [](const auto& entry) { return entry.first.isNull(); });
        for (const auto& [child, frame] : placed_)
            child->setGeometry(Native::geometry(frame, view_->height()));
    }
    // Returning false lets the view still handle its own resize.
    return false;
}

}  // namespace toolkit

/*
 * Keeps the content child filling the window on every resize, and reports each accepted close
 * through the callback given at construction.
 */
#include "toolkit/qt/window_widget.hpp"

#include <QCloseEvent>

#include <utility>

namespace toolkit {

WindowWidget::WindowWidget(Qt::WindowFlags flags, std::function<void(const QWidget*)> onClose)
    : QWidget(nullptr, flags), content_(new QWidget(this)), onClose_(std::move(onClose)) {}

void WindowWidget::resizeEvent(QResizeEvent* event) {
    content_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void WindowWidget::closeEvent(QCloseEvent* event) {
    // Accepted first, so the window closes whatever the callback does.
    event->accept();
    if (onClose_) onClose_(this);
}

}  // namespace toolkit

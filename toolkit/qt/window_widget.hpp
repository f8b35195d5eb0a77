// The top-level widget of a window: its one child is the content view, which fills it, and
// closing it is reported so that the application can ask its delegate.
#pragma once

#include <QWidget>

#include <functional>

namespace toolkit {

class WindowWidget : public QWidget {
public:
    WindowWidget(Qt::WindowFlags flags, std::function<void(const QWidget*)> onClose);
    QWidget* content() const { return content_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* content_;
    std::function<void(const QWidget*)> onClose_;
};

}  // namespace toolkit

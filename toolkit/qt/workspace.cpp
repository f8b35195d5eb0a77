// The workspace's notifications over Qt: Linux's notices of the volumes' root (toolkit/volumes_watch.hpp)
// read when Qt's event loop sees them waiting, and the delivery to the observers on the loop's next
// turn. The observers' rules are the contract's (toolkit/contract.cpp).
#include "toolkit/toolkit.hpp"

#include "base/contract.hpp"
#include "toolkit/contract.hpp"
#include "toolkit/volumes_watch.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <string>
#include <string_view>

namespace toolkit {

namespace {

bool isVolumeNotification(std::string_view name) {
    return name == WorkspaceDidMountNotification || name == WorkspaceDidUnmountNotification;
}

class QtWorkspaceSource : public NotificationSource {
public:
    ~QtWorkspaceSource() override { stop(); }

    void observe(std::string_view name, rules::Observers& observers) override {
        if (!isVolumeNotification(name)) return;  // the system gives no other
        observers_ = &observers;
        ++observed_;
        start();
    }

    void ignore(std::string_view name) override {
        if (!isVolumeNotification(name) || observed_ == 0) return;
        if (--observed_ == 0) stop();
    }

    void deliverLater(rules::Observers& observers) override {
        // Dropped with the context when the source goes first.
        QTimer::singleShot(0, &context_, [&observers] { observers.deliver(); });
    }

private:
    void start() {
        // Qt's application holds the notifier: it goes with the event loop that it belongs to.
        if (!notifier_.isNull() || QCoreApplication::instance() == nullptr) return;
        watch_ = std::make_unique<VolumesWatch>(std::string(::macos::kVolumesRoot));
        if (watch_->descriptor() < 0) return;
        notifier_ =
            new QSocketNotifier(watch_->descriptor(), QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier_, &QSocketNotifier::activated, &context_, [this] { changed(); });
    }

    void stop() {
        delete notifier_.data();
        watch_.reset();
    }

    void changed() {
        if (!watch_ || observers_ == nullptr) return;
        const VolumesWatch::Changes changes = watch_->take();
        if (changes.came) observers_->post(WorkspaceDidMountNotification);
        if (changes.went) observers_->post(WorkspaceDidUnmountNotification);
    }

    QObject context_;
    QPointer<QSocketNotifier> notifier_;
    std::unique_ptr<VolumesWatch> watch_;
    rules::Observers* observers_ = nullptr;
    int observed_ = 0;  // how many of the two names have observers
};

}  // namespace

// The workspace's center, with this backend's source.
NotificationCenter::NotificationCenter()
    : observers_(std::make_unique<rules::Observers>(std::make_unique<QtWorkspaceSource>())) {}

NotificationCenter::~NotificationCenter() = default;

Workspace& Workspace::sharedWorkspace() {
    static Workspace workspace;
    return workspace;
}

}  // namespace toolkit

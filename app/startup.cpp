#include "app/startup.hpp"

#include "actions/texts.hpp"

#include <utility>

toolkit::Application* app = nullptr;
std::shared_ptr<AppDelegate> deleg;
std::shared_ptr<Actions> actions;
std::shared_ptr<toolkit::Window> win;
std::shared_ptr<toolkit::View> content;
std::shared_ptr<toolkit::TextField> label;
std::shared_ptr<toolkit::PopUpButton> popup;
std::shared_ptr<toolkit::Button> btnDec;
std::shared_ptr<toolkit::Button> btnRec;

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed(toolkit::Application&) {
    return true;
}

namespace {

// The window's geometry, in points with the origin at the bottom left of the content area.
constexpr toolkit::Rect kContent{0, 0, 340, 150};
constexpr toolkit::Rect kLabel{20, 104, 300, 24};
constexpr toolkit::Rect kPopup{20, 70, 300, 26};
constexpr toolkit::Rect kDisconnect{20, 22, 145, 34};
constexpr toolkit::Rect kReconnect{175, 22, 145, 34};
constexpr unsigned kStyle =
    toolkit::Titled | toolkit::Closable | toolkit::UtilityWindow | toolkit::NonactivatingPanel;  // 147

}  // namespace

void demarrer(Runner runner) {
    FICHIER = "/tmp/deconnexion-disque.dernier";

    app = &toolkit::Application::sharedApplication();
    app->setActivationPolicy(toolkit::ActivationPolicy::Accessory);

    deleg = std::make_shared<AppDelegate>();
    app->setDelegate(deleg);

    actions = std::make_shared<Actions>(std::move(runner));

    win = std::make_shared<toolkit::Window>(kContent, kStyle, toolkit::Backing::Buffered, false);
    win->setTitle(texts::kTitle);
    win->setLevel(toolkit::kFloatingWindowLevel);
    win->center();

    content = win->contentView();

    label = std::make_shared<toolkit::TextField>(kLabel);
    label->setEditable(false);
    label->setBordered(false);
    label->setDrawsBackground(false);
    label->setFont(toolkit::Font::boldSystemFontOfSize(13));
    label->setStringValue(texts::kCaption);
    content->addSubview(label);
    actions->setLabel(label);

    popup = std::make_shared<toolkit::PopUpButton>(kPopup);
    content->addSubview(popup);
    actions->setPopup(popup);

    // Beyond the refills at start-up and after an action, the picker follows the disks while the
    // window is open, on purpose: a list that shows volumes that are gone and hides those that came
    // is plainly wrong. The system's own notices that a volume was mounted or unmounted bring the
    // refill (never a poll: nothing runs at rest); the user's choice stays while it is listed.
    // Watched before the first listing, so that no volume slips in between.
    toolkit::NotificationCenter& center = toolkit::Workspace::sharedWorkspace().notificationCenter();
    center.addObserver(actions, toolkit::selector(&Actions::suivre), toolkit::WorkspaceDidMountNotification);
    center.addObserver(actions, toolkit::selector(&Actions::suivre),
                       toolkit::WorkspaceDidUnmountNotification);

    // The picker is filled before either button exists and before the window is shown.
    actions->rafraichir();

    btnDec = std::make_shared<toolkit::Button>(kDisconnect);
    btnDec->setTitle(texts::kDisconnectButton);
    btnDec->setBezelStyle(toolkit::BezelStyle::Rounded);
    btnDec->setTarget(actions);
    btnDec->setAction(toolkit::selector(&Actions::deconnecter));
    content->addSubview(btnDec);

    btnRec = std::make_shared<toolkit::Button>(kReconnect);
    btnRec->setTitle(texts::kReconnectButton);
    btnRec->setBezelStyle(toolkit::BezelStyle::Rounded);
    btnRec->setTarget(actions);
    btnRec->setAction(toolkit::selector(&Actions::reconnecter));
    content->addSubview(btnRec);

    app->activateIgnoringOtherApps(true);
    win->makeKeyAndOrderFront();
}

void liberer() {
    btnRec.reset();
    btnDec.reset();
    popup.reset();
    label.reset();
    content.reset();
    win.reset();
    if (actions) toolkit::Workspace::sharedWorkspace().notificationCenter().removeObserver(*actions);
    actions.reset();
    deleg.reset();
    app = nullptr;
}

// Start-up in-process, on the offscreen platform: the window that it builds, the order of its steps,
// and the buttons wired to the controller's actions.
#include "app/startup.hpp"

#include "actions/texts.hpp"
#include "tests/support/fake_runner.hpp"
#include "tests/support/toolkit_session.hpp"
#include "toolkit/qt/native.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;

// One child process as the runner saw it, together with whether the window was visible and whether
// any button existed at that moment; this lets a test place the listing among the start-up steps.
struct Call {
    std::string path;
    std::vector<std::string> arguments;
    bool windowVisible;
    bool buttonsExist;
    bool operator==(const Call&) const = default;
};

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory is named by process id and test name, so tests and parallel runs never
        // share it.
        directory_ = std::filesystem::temp_directory_path() /
                     ("startup_test." + std::to_string(::getpid()) + "." +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory_);
    }

    void TearDown() override {
        liberer();
        std::filesystem::remove_all(directory_);
    }

    // Starts the utility with a runner that records each child process and what stood on screen then.
    void start(std::string listing) {
        // The listing through /bin/bash gets this test's text with status 0. Every other command
        // fails with a fixed message, so a disconnect stops at its failed lookup.
        demarrer([this, listing](const std::string& path, const std::vector<std::string>& arguments) {
            calls_.push_back(
                {path, arguments, win && win->isVisible(), btnDec != nullptr || btnRec != nullptr});
            if (path == "/bin/bash") return CommandResult{0, listing};
            return CommandResult{1, "échec simulé\n"};
        });
    }

    std::filesystem::path directory_;
    std::vector<Call> calls_;
};

TEST_F(Startup, BuildsTheWindowWithItsFourControls) {
    start("Clé USB\nÉté 🔌\n");

    // The memo path that start-up leaves in place before any test redirects it.
    EXPECT_EQ(FICHIER, "/tmp/deconnexion-disque.dernier");
    QWidget* window = toolkit::Native::widget(*win);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle().toStdString(), "Déconnexion de disque");
    EXPECT_EQ(window->size(), QSize(340, 150));
    EXPECT_EQ(window->minimumSize(), QSize(340, 150));
    EXPECT_EQ(window->maximumSize(), QSize(340, 150));
    const auto flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    // Masking out the hint bits leaves the window type itself, which must be exactly a tool
    // window.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(window->isVisible());

    // Qt's top-left frames of the bottom-left layout, in the order the controls entered the view.
    QWidget* view = toolkit::Native::widget(*content);
    // Widget children appear in the order they were added, which is the order being checked.
    std::vector<QWidget*> order;
    for (QObject* child : view->children())
        if (auto* widget = qobject_cast<QWidget*>(child)) order.push_back(widget);
    EXPECT_THAT(order, ElementsAre(toolkit::Native::widget(*label), toolkit::Native::widget(*popup),
                                   toolkit::Native::widget(*btnDec), toolkit::Native::widget(*btnRec)));
    EXPECT_EQ(toolkit::Native::widget(*label)->geometry(), QRect(20, 22, 300, 24));
    EXPECT_EQ(toolkit::Native::widget(*popup)->geometry(), QRect(20, 54, 300, 26));
    EXPECT_EQ(toolkit::Native::widget(*btnDec)->geometry(), QRect(20, 94, 145, 34));
    EXPECT_EQ(toolkit::Native::widget(*btnRec)->geometry(), QRect(175, 94, 145, 34));

    EXPECT_EQ(label->stringValue(), "Choisis un disque :");
    const QFont font = toolkit::Native::widget(*label)->font();
    EXPECT_TRUE(font.bold());
    EXPECT_EQ(font.pixelSize(), 13);
    EXPECT_EQ(btnDec->title(), "⏏ Déconnecter");
    EXPECT_EQ(btnRec->title(), "🔌 Reconnecter");
    EXPECT_EQ(popup->itemTitles(), (std::vector<std::string>{"Clé USB", "Été 🔌"}));
    EXPECT_EQ(popup->titleOfSelectedItem(), "Clé USB");
    EXPECT_EQ(actions->label(), label);
    EXPECT_EQ(actions->popup(), popup);
    EXPECT_EQ(actions->deconnecte(), std::nullopt);
}

TEST_F(Startup, FillsThePickerBeforeTheButtonsExistAndBeforeTheWindowIsShown) {
    start("");
    ASSERT_EQ(calls_.size(), 1u);
    // The only start-up call is the listing, made while the window is hidden and before either
    // button exists.
    EXPECT_EQ(calls_[0], (Call{listing().path, listing().arguments, false, false}));
    EXPECT_EQ(popup->itemTitles(), std::vector<std::string>{"(aucun disque amovible)"});
    EXPECT_EQ(label->stringValue(), "Choisis un disque :");
}

TEST_F(Startup, AClickOnEachButtonRunsItsAction) {
    start("Clé USB\n");
    // The memo goes into this test's directory, so a click never touches the default path.
    FICHIER = (directory_ / "memo").string();
    calls_.clear();

    // The disconnect looks up the selected volume under /Volumes; the runner fails that lookup, so
    // no unmount follows and the label reports not found.
    QTest::mouseClick(toolkit::Native::widget(*btnDec), Qt::LeftButton);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].path, "/usr/sbin/diskutil");
    EXPECT_EQ(calls_[0].arguments, (std::vector<std::string>{"info", "/Volumes/Clé USB"}));
    EXPECT_EQ(label->stringValue(), "⚠️ Disque introuvable.");

    calls_.clear();
    // Nothing is recorded and no memo exists at the redirected path, so reconnecting starts no
    // command.
    QTest::mouseClick(toolkit::Native::widget(*btnRec), Qt::LeftButton);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(label->stringValue(), "Rien à reconnecter.");
}

TEST_F(Startup, ClosingTheWindowEndsTheEventLoop) {
    start("");
    // A zero-delay single shot closes the window only once the event loop is running; run() must
    // then return 0.
    QTimer::singleShot(0, [] { win->performClose(); });
    EXPECT_EQ(app->run(), 0);
}

}  // namespace

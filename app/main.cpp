// The utility's entry point: no command line, no settings; the window until it is closed.
#include "app/startup.hpp"

#include <QApplication>

namespace {

// The utility writes nothing to the console, Qt's own chatter included.
void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

int main() {
#ifdef NDEBUG
    qInstallMessageHandler(dropMessage);
#else
    (void)dropMessage;
#endif
    // Qt sees only the program's name: the utility takes no command line.
    static char name[] = "deconnexion-disque";
    static char* arguments[] = {name, nullptr};
    int count = 1;
    QApplication qt(count, arguments);
    QApplication::setApplicationName(QStringLiteral("deconnexion-disque"));
    QApplication::setApplicationDisplayName(QStringLiteral("Déconnexion de disque"));
    QApplication::setDesktopFileName(QStringLiteral("deconnexion-disque"));

    demarrer();
    app->run();
    liberer();
    return 0;
}

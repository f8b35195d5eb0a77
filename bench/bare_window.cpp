// The baseline for start-up: the barest Qt program that puts a window of the utility's title and
// size on the screen.
#include <QApplication>
#include <QString>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QString::fromUtf8("Déconnexion de disque"));
    window.setFixedSize(340, 150);
    window.show();
    return application.exec();
}

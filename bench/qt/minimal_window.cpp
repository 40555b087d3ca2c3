// The yardstick for start-up: the least a Qt Widgets program does to show one window.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(900, 440);
    window.show();
    return QApplication::exec();
}

// The yardstick for start-up: the least a Qt Widgets program does to show one empty window.
// With --text it also shows a menu bar and a line of text, which is where a real window's
// font set-up (fontconfig, shaping) comes in.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>

#include <cstring>

int main(int argc, char** argv)
{
    const bool withText = argc > 1 && std::strcmp(argv[1], "--text") == 0;
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    if (withText) {
        window.menuBar()->addMenu(QStringLiteral("&File"))->addAction(QStringLiteral("Quit"));
        window.setCentralWidget(new QLabel(QStringLiteral("One line of text.")));
    }
    window.resize(900, 440);
    window.show();
    return QApplication::exec();
}

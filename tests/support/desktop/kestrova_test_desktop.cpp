// kestrova-test-desktop: what a user's desktop does around the app, for the installed-app tests.
//   drag X Y FILE…   a small window at X,Y; a press on it starts a real drag (XDND) carrying the
//                    files as URLs. Prints "ready" once shown, "pressed" when the drag starts,
//                    "accepted" when a target takes the drag, then "dropped copy" (or "dropped none"
//                    when the target refused it); then runs until SIGTERM, since the target reads the
//                    dropped data from it after the drop.
//   window TITLE     a small plain window to hold focus elsewhere; prints "ready" once shown and runs
//                    until SIGTERM.
//   held-window TITLE  the same, but a child keeps the display connection until standard input
//                    closes: the window outlives this process, as an app's may when it is killed.
//   grab WINDOW OUT  saves a picture of the X window WINDOW (decimal id) as PNG OUT.
// Every step the test waits on is a line on standard output, so the test never sleeps.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include <unistd.h>

namespace {

void say(const char* line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Says "ready" once the window server has shown the window.
class ShownWindow : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        if (!m_announced) {
            m_announced = true;
            QTimer::singleShot(0, this, [] { say("ready"); });
        }
    }

private:
    bool m_announced = false;
};

class DragSource final : public ShownWindow {
public:
    explicit DragSource(QList<QUrl> urls) : m_urls(std::move(urls)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        say("pressed");
        auto* drag = new QDrag(this);
        auto* data = new QMimeData();
        data->setUrls(m_urls);
        drag->setMimeData(data);
        QObject::connect(drag, &QDrag::actionChanged, this, [](Qt::DropAction action) {
            if (action != Qt::IgnoreAction)
                say("accepted");
        });
        const Qt::DropAction result = drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
        // The target reads the URLs after the drop, from this process: it stays until ended.
        say(result == Qt::IgnoreAction ? "dropped none" : result == Qt::LinkAction ? "dropped link" : "dropped copy");
    }

private:
    QList<QUrl> m_urls;
};

int usage()
{
    std::fputs("usage: kestrova-test-desktop drag X Y FILE… | window TITLE | held-window TITLE | grab WINDOW OUT.png\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 2)
        return usage();
    const QString mode = args.at(1);
    if (mode == QLatin1String("drag") && args.size() >= 5) {
        QList<QUrl> urls;
        for (const QString& file : args.mid(4))
            urls.append(QUrl::fromLocalFile(file));
        DragSource source(urls);
        source.setWindowTitle(QStringLiteral("kestrova-test-drag-source"));
        source.setWindowFlag(Qt::FramelessWindowHint);
        source.setGeometry(args.at(2).toInt(), args.at(3).toInt(), 80, 80);
        source.show();
        return QApplication::exec();
    }
    const bool held = mode == QLatin1String("held-window");
    if ((mode == QLatin1String("window") || held) && args.size() == 3) {
        // The display connection is open by now; the child only waits, as after a fork it may.
        if (held && fork() == 0) {
            for (char c = 0;;) {
                const ssize_t n = read(STDIN_FILENO, &c, 1);
                if (n == 0 || (n < 0 && errno != EINTR))
                    _exit(0);
            }
        }
        ShownWindow window;
        window.setWindowTitle(args.at(2));
        window.setGeometry(1500, 900, 200, 120);
        window.show();
        return QApplication::exec();
    }
    if (mode == QLatin1String("grab") && args.size() == 4) {
        bool ok = false;
        const WId window = args.at(2).toULongLong(&ok);
        if (!ok)
            return usage();
        const QPixmap picture = QApplication::primaryScreen()->grabWindow(window);
        if (picture.isNull() || !picture.save(args.at(3), "PNG")) {
            std::fputs("could not grab the window\n", stderr);
            return 1;
        }
        return 0;
    }
    return usage();
}

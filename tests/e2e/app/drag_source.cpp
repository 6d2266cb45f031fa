// A drag source for the end-to-end test: a small window titled
// "drag source" that starts a drag of one file, offered for copying or
// moving, when the mouse is pressed on it. It prints "action N" whenever
// the target under the pointer changes the action it would take (1 copy,
// 0 none), then "result N", the action the drop ended with. It stays up
// after the drop, since the target asks it for the file's name once the
// drop has been sent; it ends when killed, or after a minute.
//   drag_source FILE
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

class DragSource final : public QLabel {
public:
    explicit DragSource(QString path)
        : QLabel(QStringLiteral("drag source"))
        , m_Path(std::move(path))
    {
    }

protected:
    void mousePressEvent(QMouseEvent*) override
    {
        auto* carried = new QMimeData;
        carried->setUrls({ QUrl::fromLocalFile(m_Path) });
        auto* drag = new QDrag(this);
        drag->setMimeData(carried);
        QObject::connect(drag, &QDrag::actionChanged, [](Qt::DropAction action) {
            std::printf("action %d\n", int(action));
            std::fflush(stdout);
        });
        const Qt::DropAction result = drag->exec(Qt::CopyAction | Qt::MoveAction);
        std::printf("result %d\n", int(result));
        std::fflush(stdout);
        QTimer::singleShot(60000, qApp, &QCoreApplication::quit);
    }

private:
    QString m_Path;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2)
        return 2;
    DragSource source(QString::fromLocal8Bit(argv[1]));
    source.setWindowTitle(QStringLiteral("drag source"));
    source.setGeometry(20, 20, 160, 80);
    source.show();
    return QApplication::exec();
}

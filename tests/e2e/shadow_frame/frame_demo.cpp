// Shows the control window's frame with a few controls on it, as a person
// sees it, and checks a screenshot of it.
//
//   shadow_frame_demo show <position file>   shows the window and, once it is
//                                            on screen, writes the frame's
//                                            screen position to the file
//   shadow_frame_demo check <shot.png> <x> <y>
//                                            compares the screenshot with the
//                                            frame's own image outside its
//                                            children, and with known pixels

#include "controls/shadow_frame/shadow_frame.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

using namespace mozarina;

namespace {

// Top owns the whole tree. Frame and Children are plain pointers to widgets that Qt deletes with
// their parent, so they are good only while Top lives. Moving a Window is harmless, since the
// widgets themselves stay where they are.
struct Window {
    std::unique_ptr<QWidget> Top;
    GFXFrameX* Frame = nullptr;
    std::vector<QWidget*> Children;
};

// Both modes build their window here, so the frame that Check draws for comparison has the same
// size, fill and children as the one Show put on the screen.
Window Build()
{
    Window w;
    w.Top = std::make_unique<QWidget>();
    w.Top->setWindowTitle(QStringLiteral("モザリナ frame"));
    QPalette palette = w.Top->palette();
    palette.setColor(QPalette::Window, Qt::white);
    w.Top->setPalette(palette);
    w.Top->setFixedSize(256, 300);
    w.Frame = new GFXFrameX(w.Top.get());
    w.Frame->setGeometry(8, 40, 237, 225);
    PropertyStore layout;
    // 14737632 is 0xE0E0E0, the value Check expects of its "fill" pixel; change the two together.
    layout.Set(QStringLiteral("fillcolour"), 14737632);
    w.Frame->ReadProperties(layout);

    // The children's parent is the frame, not the window, so their geometry is in the frame's
    // coordinates, the ones Check uses for its pixels.
    auto* label = new QLabel(QStringLiteral("横の文字数: 128"), w.Frame);
    label->setGeometry(16, 16, 150, 20);
    auto* bar = new QScrollBar(Qt::Horizontal, w.Frame);
    bar->setRange(5, 300);
    bar->setValue(128);
    bar->setGeometry(16, 44, 200, 17);
    auto* button = new QPushButton(QStringLiteral("変換"), w.Frame);
    button->setGeometry(16, 150, 96, 32);
    w.Children = { label, bar, button };
    return w;
}

int Show(const char* positionFile)
{
    Window w = Build();
    w.Top->show();
    // The lambda holds w and positionFile by reference, which works because exec() below does not
    // return before the window's life is over. The position is read only after the delay, when the
    // window has had time to be placed.
    QTimer::singleShot(700, [&] {
        const QPoint at = w.Frame->mapToGlobal(QPoint(0, 0));
        QFile out(QString::fromLocal8Bit(positionFile));
        if (out.open(QIODevice::WriteOnly))
            out.write(QByteArray::number(at.x()) + ' ' + QByteArray::number(at.y()) + '\n');
    });
    return QApplication::exec();
}

// x0 and y0 are the frame's top left corner on the screen, as Show writes it. Returns 0 when all
// agrees and 1 for a mismatch or an unreadable screenshot.
int Check(const char* shotFile, int x0, int y0)
{
    const QImage shot(QString::fromLocal8Bit(shotFile));
    if (shot.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", shotFile);
        return 1;
    }
    Window w = Build();
    w.Top->resize(256, 300);
    w.Top->show(); // sizes the frame on the offscreen platform
    const RasterSurface& image = w.Frame->Surface();
    int failures = 0;
    // Turns a point in the frame into one in the screenshot: with the frame at 108,140, its pixel
    // 200,100 is read at 308,240.
    auto screen = [&](int x, int y) { return FromQRgb(shot.pixel(x0 + x, y0 + y)); };
    auto fail = [&](int x, int y, Colour want, const char* what) {
        // Each mismatch counts, but only the first 20 are printed, so a frame that is off by one
        // pixel does not flood the log.
        if (++failures <= 20)
            std::fprintf(stderr, "%s at %d,%d: screen %06X, expected %06X\n", what, x, y, screen(x, y), want);
    };

    int compared = 0;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) {
            // Pixels in a child's rectangle show the child and are tested further down. If the
            // image is 237 by 225, its 53325 pixels less 3000, 3400 and 3072 under the children
            // leave 43853 to compare.
            bool underChild = false;
            for (const QWidget* child : w.Children)
                underChild = underChild || child->geometry().contains(x, y);
            if (underChild)
                continue;
            ++compared;
            if (screen(x, y) != image.GetPixel(x, y))
                fail(x, y, image.GetPixel(x, y), "differs from the frame's image");
        }

    // Fixed colours catch a wrong drawing that the loop above would pass, as there both sides come
    // from the same drawing code. The shadow steps by 31 from 131 at x 232 to 255 at x 236, the
    // frame's last column. The points must stay clear of the children.
    const struct {
        int X, Y;
        Colour Expected;
        const char* What;
    } known[] = {
        { 0, 0, 0x000000, "body outline" },
        { 231, 219, 0x000000, "body outline" },
        { 200, 100, 0xE0E0E0, "fill" },
        { 232, 100, 0x838383, "shadow 131" },
        { 233, 100, 0xA2A2A2, "shadow 162" },
        { 234, 100, 0xC1C1C1, "shadow 193" },
        { 235, 100, 0xE0E0E0, "shadow 224" },
        { 236, 100, 0xFFFFFF, "shadow 255" },
        { 100, 220, 0x838383, "shadow 131" },
        { 232, 8, 0xA2A2A2, "ring 2's top edge" },
        { 232, 4, 0xFFFFFF, "background" },
    };
    for (const auto& k : known)
        if (screen(k.X, k.Y) != k.Expected)
            fail(k.X, k.Y, k.Expected, k.What);

    // The children are drawn above the frame: each shows something other
    // than the frame's own image.
    for (const QWidget* child : w.Children) {
        // One differing pixel is enough to count the child as visible. QRect's right() and
        // bottom() are the last column and row inside it, hence the <= in the loops.
        int differing = 0;
        const QRect r = child->geometry();
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                differing += screen(x, y) != image.GetPixel(x, y);
        if (differing == 0) {
            ++failures;
            std::fprintf(stderr, "%s is not visible over the frame\n", child->metaObject()->className());
        }
    }
    std::printf("%d pixels compared, %d failures\n", compared, failures);
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Made before argc is looked at, since QApplication takes the options meant for Qt, such as
    // -platform, out of argc and argv.
    QApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "show")
        return Show(argv[2]);
    if (argc == 5 && QByteArray(argv[1]) == "check")
        return Check(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::fprintf(stderr, "usage: %s show <position file> | check <shot.png> <x> <y>\n", argv[0]);
    return 2;
}

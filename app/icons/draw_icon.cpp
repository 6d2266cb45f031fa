// Draws the program's icon: a shaded ball on the left turning into rows of
// characters on the right. Run by hand when the icon changes:
//   draw_icon <folder>   writes mozarina-<n>.png for n = 32, 48, 64, 128, 256
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

static QImage DrawIcon(int n)
{
    QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Everything below is laid out on a 64-unit square: at n = 32 the scale is 0.5 and the 56-unit
    // card covers 28 pixels.
    p.scale(n / 64.0, n / 64.0);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    // The shadow comes first, three units right of and below the card, which then covers all but
    // its right and bottom edges.
    p.drawRoundedRect(QRectF(6, 6, 56, 56), 8, 8);
    QLinearGradient paper(0, 0, 64, 64);
    paper.setColorAt(0, QColor(0xfc, 0xfc, 0xfc));
    paper.setColorAt(1, QColor(0xd8, 0xd8, 0xd8));
    p.setBrush(paper);
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.5));
    p.drawRoundedRect(QRectF(3, 3, 56, 56), 8, 8);

    p.save();
    // The ball spans x = 10 to 52, and the clip ending at 31 leaves its left half. Without the
    // restore afterwards, the clip would also cut off the rows of characters.
    p.setClipRect(QRectF(4, 4, 27, 54));
    QRadialGradient ball(QPointF(24, 24), 24, QPointF(22, 22));
    ball.setColorAt(0, Qt::white);
    ball.setColorAt(0.5, QColor(0x70, 0x70, 0x70));
    ball.setColorAt(1, QColor(0x10, 0x10, 0x10));
    p.setPen(Qt::NoPen);
    p.setBrush(ball);
    p.drawEllipse(QPointF(31, 31), 21, 21);
    p.restore();

    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
    p.drawLine(QPointF(31, 6), QPointF(31, 56));

    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPixelSize(9);
    mono.setBold(true);
    p.setFont(mono);
    p.setPen(QColor(0x20, 0x20, 0x20));
    const char* rows[] = { " .:+", ".+*#", "+#%@", ".*#%", " .:+" };
    // Baselines run from 17 to 53 in steps of 9, the font's pixel size, and so stay inside the
    // card, which ends at 59.
    for (int i = 0; i < 5; ++i)
        p.drawText(QPointF(33, 17 + i * 9), QString::fromLatin1(rows[i]));
    return image;
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // The first failed save ends the run with 1; sizes already written stay in the folder.
    for (int n : { 32, 48, 64, 128, 256 })
        if (!DrawIcon(n).save(QStringLiteral("%1/mozarina-%2.png").arg(folder).arg(n)))
            return 1;
    return 0;
}

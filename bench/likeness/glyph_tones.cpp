// glyph_tones FAMILY POINTS: "cell W H", then one line per printable ASCII
// character the font draws itself: its code point, white share, mean
// lightness and grain, as the engine measures them.

#include "engine/conversion_engine.h"
#include "engine/glyph_set.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

using namespace mozarina;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: glyph_tones FAMILY POINTS\n", stderr);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    RasterSurface cell;
    SetFont(cell, QString::fromLocal8Bit(argv[1]), std::atoi(argv[2]));
    const GlyphSet set = MeasureGlyphs(cell, AsciiCharacters(), nullptr, ToneMeasure::Mean);
    std::printf("cell %d %d\n", set.CellW, set.CellH);
    for (const Glyph& g : set.GlyphTable)
        std::printf("%d %.4f %.4f %.4f\n", static_cast<unsigned char>(g.Text[0]), static_cast<double>(g.White),
            static_cast<double>(g.Mean), static_cast<double>(g.Grain));
    return set.GlyphTable.empty() ? 1 : 0;
}

// Links the glyph core alone: a Qt symbol it needed would fail the link.
// Run, it writes a picture's text with a set and finds no cached table.

#include "engine/glyph_cache.h"
#include "engine/glyph_set.h"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// fontconfig loses a little of its configuration as it loads it, once a
// process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so"; }
#endif

int main()
{
    using namespace mozarina;
    GlyphSet set;
    for (const std::string& c : CodeTableCandidates().Characters)
        set.GlyphTable.push_back({ c, c == "#" ? 0.0f : c == " " ? 255.0f : kUnmeasured });
    set.CellW = 1;
    set.CellH = 1;
    set.FindGlyphRange();
    set.BuildGrayLookup();
    Pixels picture = Pixels::Make(2, 2);
    picture.Fill(MakeArgb(255, 255, 255));
    picture.Row(1)[0] = MakeArgb(0, 0, 0);
    const std::optional<std::string> text = PictureToText(picture, set);
    // A folder with no entries: XDG_CACHE_HOME is set to one by the test.
    if (!text || *text != "  \r\n# " || CachedGlyphs(kScanFace, 5)) {
        std::fprintf(stderr, "glyph core: wrong text or a cached table from nowhere\n");
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

// libFuzzer target over the glyph cache's entry reader. A real entry is
// written once, so that its key is known; each input then stands for the
// rest of the entry after the key (its sum made right, so that the reader
// goes on to the cell and the table), or, when its first byte is odd, for
// the whole entry as it is. Whatever is read is taken into an engine and a
// small picture converted with it, as both programs do with a cached
// measure.
#include "fuzz_support.h"

#include "engine/glyph_cache.h"
#include "engine/picture_conversion.h"
#include "engine/qt_pixels.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace mozarina;

namespace {

constexpr std::int32_t kPoints = 5;

QString g_entryPath;
QByteArray g_key;

[[noreturn]] void Fault(const char* what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

} // namespace

// fontconfig leaks 288 bytes on the first match of a process, whoever
// asks (a plain FcInit, FcFontMatch and FcPatternDestroy in C does too):
// not this program's, and reported at every exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so"; }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A cache folder of this process's own, removed when it ends.
    static QByteArray folder = QDir::tempPath().toUtf8() + "/mozarina-glyph-fuzz-XXXXXX";
    if (!::mkdtemp(folder.data()))
        Fault("no temporary folder");
    std::atexit([] { QDir(QString::fromUtf8(folder)).removeRecursively(); });
    qputenv("XDG_CACHE_HOME", folder);
    GlyphSet measure;
    measure.CellW = 7;
    measure.CellH = 12;
    measure.GlyphTable.resize(256);
    CacheGlyphs(kScanFace, kPoints, measure);
    const QStringList entries = QDir(QString::fromUtf8(folder) + "/mozarina").entryList(QDir::Files);
    if (entries.size() != 1)
        Fault("no entry written (is the scan font installed?)");
    g_entryPath = QString::fromUtf8(folder) + "/mozarina/" + entries[0];
    QFile file(g_entryPath);
    if (!file.open(QIODevice::ReadOnly))
        Fault("entry unreadable");
    const QByteArray entry = file.readAll();
    g_key = entry.left(entry.indexOf("cell "));
    if (g_key.isEmpty() || !CachedGlyphs(kScanFace, kPoints))
        Fault("entry not read back");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QByteArray entry = rest;
    if (!(data[0] & 1)) {
        entry = g_key + rest;
        entry
            += QByteArray::fromStdString(GlyphEntrySumLine(std::string_view(entry.constData(), size_t(entry.size()))));
    }
    {
        QFile file(g_entryPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(entry) != entry.size())
            Fault("entry not written");
    }
    const std::optional<GlyphSet> measure = CachedGlyphs(kScanFace, kPoints);
    if (!measure)
        return 0;
    if (measure->CellW <= 0 || measure->CellH <= 0)
        Fault("a cell of no size taken");
    const GlyphSet& engine = *measure;
    for (const std::int32_t code : engine.GrayLookup)
        if (code < 0 || size_t(code) >= engine.GlyphTable.size())
            Fault("a glyph outside the table in the lookup");
    QImage ramp(16, 4, QImage::Format_RGB32);
    for (int y = 0; y < ramp.height(); ++y)
        for (int x = 0; x < ramp.width(); ++x)
            ramp.setPixel(x, y, qRgb(x * 17, y * 85, 255 - x * 17));
    (void)PictureToText(ViewOf(ramp), engine);
    (void)ConvertPicture(OpenPictureImage(ViewOf(ramp)), 40, engine.CellW, engine.CellH, engine);
    return 0;
}

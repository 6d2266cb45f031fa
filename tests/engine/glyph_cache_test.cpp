#include "engine/conversion_engine.h"
#include "engine/glyph_cache.h"
#include "support/glyph_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <functional>
#include <sys/stat.h>

namespace mozarina {
namespace {

// Points the cache (or another XDG folder) at a folder of the test's own
// for its lifetime.
class CacheFolder {
public:
    explicit CacheFolder(const char* variable = "XDG_CACHE_HOME")
        : m_variable(variable)
        , m_saved(qgetenv(variable))
    {
        qputenv(variable, QFile::encodeName(m_dir.path()));
    }
    ~CacheFolder() { qputenv(m_variable, m_saved); }
    CacheFolder(const CacheFolder&) = delete;
    CacheFolder& operator=(const CacheFolder&) = delete;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    QString entry(int points) const
    {
        const QStringList files
            = QDir(m_dir.filePath("mozarina")).entryList({ QStringLiteral("*-%1pt.txt").arg(points) });
        return files.size() == 1 ? m_dir.filePath("mozarina/" + files.front()) : QString();
    }

private:
    const char* m_variable;
    QTemporaryDir m_dir;
    QByteArray m_saved;
};

GlyphMeasure Scanned(int points)
{
    RasterSurface cell;
    SetFont(cell, kScanFace, points);
    ConversionEngine engine;
    engine.ScanGlyphs(cell);
    return MeasureOf(engine);
}

void ExpectSameMeasure(const GlyphMeasure& a, const GlyphMeasure& b)
{
    EXPECT_EQ(a.CellW, b.CellW);
    EXPECT_EQ(a.CellH, b.CellH);
    for (size_t code = 0; code < 256; ++code) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.Table[code]), std::bit_cast<std::uint32_t>(b.Table[code])) << code;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.Means[code]), std::bit_cast<std::uint32_t>(b.Means[code])) << code;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.Grains[code]), std::bit_cast<std::uint32_t>(b.Grains[code])) << code;
    }
}

QByteArray Read(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

void Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST(GlyphCache, KeepsExactlyWhatTheScanMeasured)
{
    const CacheFolder folder;
    const GlyphMeasure scanned = Scanned(7);
    ASSERT_GT(scanned.CellW, 0);
    EXPECT_FALSE(CachedGlyphs(kScanFace, 7)) << "nothing cached yet";
    CacheGlyphs(kScanFace, 7, scanned);
    const std::optional<GlyphMeasure> cached = CachedGlyphs(kScanFace, 7);
    ASSERT_TRUE(cached);
    ExpectSameMeasure(*cached, scanned);
    EXPECT_FALSE(CachedGlyphs(kScanFace, 8)) << "another size is measured on its own";

    // An engine from the cache converts exactly as the scanned one.
    RasterSurface cell;
    SetFont(cell, kScanFace, 7);
    ConversionEngine measured;
    measured.ScanGlyphs(cell);
    measured.BuildGrayLookup();
    ConversionEngine taken;
    TakeMeasure(taken, *cached);
    EXPECT_EQ(taken.GlyphMin, measured.GlyphMin);
    EXPECT_EQ(taken.GlyphMax, measured.GlyphMax);
    EXPECT_EQ(taken.GrayLookup, measured.GrayLookup);
    EXPECT_EQ(taken.MeanTable, measured.MeanTable);
    EXPECT_EQ(taken.GrainTable, measured.GrainTable);
}

TEST(GlyphCache, DamagedOrStaleEntriesAreIgnored)
{
    const CacheFolder folder;
    const GlyphMeasure scanned = Scanned(5);
    CacheGlyphs(kScanFace, 5, scanned);
    const QString path = folder.entry(5);
    ASSERT_FALSE(path.isEmpty());
    const QByteArray good = Read(path);
    // The digit just after `after` changed, the length kept, so that only the
    // sum or the key can tell.
    auto digitChanged = [&](const QByteArray& after) {
        QByteArray bytes = good;
        const qsizetype at = good.indexOf(after) + after.size();
        EXPECT_GE(at, after.size()) << after.constData();
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(good[at]))) << after.constData();
        bytes[at] = good[at] == '0' ? '1' : '0';
        return bytes;
    };
    // The font file's line ends in its modification time.
    const qsizetype fileLine = good.indexOf("\nfile ") + 1;
    const QByteArray fileEntry = good.mid(fileLine, good.indexOf('\n', fileLine) - fileLine);
    const QByteArray beforeTime = fileEntry.left(fileEntry.lastIndexOf(' ') + 1);

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        { "empty", QByteArray() },
        { "cut short", good.left(good.size() / 2) },
        { "last line lost", good.left(good.lastIndexOf("sum ")) },
        { "a digit changed", digitChanged("glyphs\n") },
        { "a mean changed", digitChanged("means\n") },
        { "a grain changed", digitChanged("grains\n") },
        { "not text", QByteArray(3000, '\xFF') },
        // Whole and summed, but measured under another key.
        { "older format", Resummed(digitChanged("mozarina glyph table ")) },
        { "another Qt", Resummed(digitChanged("\nqt ")) },
        { "font file changed since", Resummed(digitChanged(beforeTime)) },
    };
    Write(path, Resummed(good));
    ASSERT_TRUE(CachedGlyphs(kScanFace, 5)) << "re-summed unchanged, it still reads";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(path, c.bytes);
        EXPECT_FALSE(CachedGlyphs(kScanFace, 5));
        // Measured anew and written over, whole again.
        CacheGlyphs(kScanFace, 5, scanned);
        const std::optional<GlyphMeasure> again = CachedGlyphs(kScanFace, 5);
        ASSERT_TRUE(again);
        ExpectSameMeasure(*again, scanned);
    }
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files).size(), 1) << "no file left beside";

    // Something other than a file in its place is passed over, not waited on.
    QFile::remove(path);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_FALSE(CachedGlyphs(kScanFace, 5));
}

// A font put where fontconfig looks may be the one it would now pick.
TEST(GlyphCache, AFontAddedToAFontFolderIsNoticed)
{
    const CacheFolder folder;
    const CacheFolder data("XDG_DATA_HOME");
    ASSERT_TRUE(QDir().mkpath(data.path("fonts/mine")));
    const GlyphMeasure scanned = Scanned(6);
    for (const char* font : { "fonts/new.ttf", "fonts/mine/new.ttf" }) {
        SCOPED_TRACE(font);
        CacheGlyphs(kScanFace, 6, scanned);
        ASSERT_TRUE(CachedGlyphs(kScanFace, 6));
        Write(data.path(font), "a font");
        EXPECT_FALSE(CachedGlyphs(kScanFace, 6));
    }
}

} // namespace
} // namespace mozarina

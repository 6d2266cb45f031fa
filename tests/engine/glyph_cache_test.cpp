#include "engine/conversion_engine.h"
#include "engine/glyph_cache.h"
#include "engine/glyph_scan.h"
#include "engine/qt_pixels.h"
#include "support/glyph_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <fontconfig/fontconfig.h>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace mozarina {
namespace {

// Points the cache (or another XDG folder) at a folder of the test's own
// for its lifetime.
class CacheFolder {
public:
    explicit CacheFolder(const char* variable = "XDG_CACHE_HOME")
        : m_Variable(variable)
        , m_Saved(qgetenv(variable))
    {
        qputenv(variable, QFile::encodeName(m_Dir.path()));
    }
    ~CacheFolder() { qputenv(m_Variable, m_Saved); }
    CacheFolder(const CacheFolder&) = delete;
    CacheFolder& operator=(const CacheFolder&) = delete;

    QString Path(const QString& name) const { return m_Dir.filePath(name); }

    QString Entry(int points) const
    {
        const QStringList files
            = QDir(m_Dir.filePath("mozarina")).entryList({ QStringLiteral("*-%1pt.txt").arg(points) });
        return files.size() == 1 ? m_Dir.filePath("mozarina/" + files.front()) : QString();
    }

private:
    const char* m_Variable;
    QTemporaryDir m_Dir;
    QByteArray m_Saved;
};

GlyphSet Scanned(int points)
{
    RasterSurface cell;
    SetFont(cell, kScanFace, points);
    return ScanGlyphs(cell);
}

// Every field of every glyph, the floats bit for bit, and the lookup made
// from them.
void ExpectSameMeasure(const GlyphSet& a, const GlyphSet& b)
{
    EXPECT_EQ(a.CellW, b.CellW);
    EXPECT_EQ(a.CellH, b.CellH);
    EXPECT_EQ(a.Family, b.Family);
    ASSERT_EQ(a.GlyphTable.size(), b.GlyphTable.size());
    auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    for (size_t i = 0; i < a.GlyphTable.size(); ++i) {
        const Glyph& x = a.GlyphTable[i];
        const Glyph& y = b.GlyphTable[i];
        EXPECT_EQ(x.Text, y.Text) << i;
        EXPECT_EQ(bits(x.White), bits(y.White)) << i;
        EXPECT_EQ(bits(x.Mean), bits(y.Mean)) << i;
        EXPECT_EQ(bits(x.Grain), bits(y.Grain)) << i;
        EXPECT_EQ(x.Form, y.Form) << i;
        EXPECT_EQ(x.Face, y.Face) << i;
        EXPECT_EQ(bits(x.Points), bits(y.Points)) << i;
    }
    EXPECT_EQ(a.Measure, b.Measure);
    EXPECT_EQ(a.GlyphMin, b.GlyphMin);
    EXPECT_EQ(a.GlyphMax, b.GlyphMax);
    EXPECT_EQ(a.GrayLookup, b.GrayLookup);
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

// A scan at `points` kept in the cache: the measure, the entry's path and
// its bytes.
struct KeptEntry {
    GlyphSet Scanned;
    QString Path;
    QByteArray Bytes;
};
KeptEntry Kept(const CacheFolder& folder, int points)
{
    KeptEntry kept { Scanned(points), QString(), QByteArray() };
    CacheGlyphs(kScanFace, points, kept.Scanned);
    kept.Path = folder.Entry(points);
    if (!kept.Path.isEmpty())
        kept.Bytes = Read(kept.Path);
    return kept;
}

TEST(GlyphCache, KeepsExactlyWhatTheScanMeasured)
{
    const CacheFolder folder;
    const GlyphSet scanned = Scanned(7);
    ASSERT_GT(scanned.CellW, 0);
    EXPECT_FALSE(CachedGlyphs(kScanFace, 7)) << "nothing cached yet";
    CacheGlyphs(kScanFace, 7, scanned);
    const std::optional<GlyphSet> cached = CachedGlyphs(kScanFace, 7);
    ASSERT_TRUE(cached);
    ExpectSameMeasure(*cached, scanned);
    EXPECT_FALSE(CachedGlyphs(kScanFace, 8)) << "another size is measured on its own";

    // A set from the cache converts exactly as the scanned one.
    GlyphSet taken;
    ASSERT_TRUE(TakeCachedGlyphs(taken, 7));
    const RasterSurface ramp(40, 3, 0x808080);
    EXPECT_EQ(PictureToText(ViewOf(ramp.Image()), taken), PictureToText(ViewOf(ramp.Image()), scanned));
}

// Any candidates are kept under their own key, with what only such a set
// holds: the symbols' own faces and sizes, a lookup by the mean.
TEST(GlyphCache, AnySetIsKeptWholeUnderItsCandidates)
{
    const CacheFolder folder;
    RasterSurface cell;
    SetFont(cell, kScanFace, 12);
    const GlyphCandidates candidates { { "#", "\xEF\xBD\xB1", "\u28FF", "\u2588", " " }, false };
    const GlyphSet measured = MeasureGlyphs(cell, candidates, nullptr, ToneMeasure::Mean);
    ASSERT_GE(measured.GlyphTable.size(), 3u);
    ASSERT_TRUE(std::any_of(measured.GlyphTable.begin(), measured.GlyphTable.end(), [](const Glyph& g) {
        return !g.Face.empty() && g.Points > 0;
    })) << "a symbol measured in a face of its own";
    CacheGlyphs(kScanFace, 12, measured, candidates);
    const std::optional<GlyphSet> cached = CachedGlyphs(kScanFace, 12, candidates, ToneMeasure::Mean);
    ASSERT_TRUE(cached);
    ExpectSameMeasure(*cached, measured);
    EXPECT_FALSE(CachedGlyphs(kScanFace, 12)) << "the desktop program's table is another entry";
    const GlyphCandidates others { { "#", " " }, false };
    EXPECT_FALSE(CachedGlyphs(kScanFace, 12, others)) << "another list is another entry";
}

TEST(GlyphCache, DamagedOrStaleEntriesAreIgnored)
{
    const CacheFolder folder;
    // Named apart, not bound: clang before 16 cannot capture a binding.
    const KeptEntry kept = Kept(folder, 5);
    const GlyphSet& scanned = kept.Scanned;
    const QString& path = kept.Path;
    const QByteArray& good = kept.Bytes;
    ASSERT_FALSE(path.isEmpty());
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
        const char* Name;
        QByteArray Bytes;
    };
    const Case cases[] = {
        { "empty", QByteArray() },
        { "cut short", good.left(good.size() / 2) },
        { "last line lost", good.left(good.lastIndexOf("sum ")) },
        { "a digit changed", digitChanged("glyphs\n") },
        { "a mean changed", digitChanged("means\n") },
        { "a grain changed", digitChanged("grains\n") },
        { "a text changed", digitChanged("texts ") },
        { "not text", QByteArray(3000, '\xFF') },
        // Whole and summed, but measured under another key.
        { "older format", Resummed(digitChanged("mozarina glyph table ")) },
        { "another Qt", Resummed(digitChanged("\nqt ")) },
        { "font file changed since", Resummed(digitChanged(beforeTime)) },
    };
    Write(path, Resummed(good));
    ASSERT_TRUE(CachedGlyphs(kScanFace, 5)) << "re-summed unchanged, it still reads";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Write(path, c.Bytes);
        EXPECT_FALSE(CachedGlyphs(kScanFace, 5));
        // Measured anew and written over, whole again.
        CacheGlyphs(kScanFace, 5, scanned);
        const std::optional<GlyphSet> again = CachedGlyphs(kScanFace, 5);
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
    ASSERT_TRUE(QDir().mkpath(data.Path("fonts/mine")));
    const GlyphSet scanned = Scanned(6);
    for (const char* font : { "fonts/new.ttf", "fonts/mine/new.ttf" }) {
        SCOPED_TRACE(font);
        CacheGlyphs(kScanFace, 6, scanned);
        ASSERT_TRUE(CachedGlyphs(kScanFace, 6));
        Write(data.Path(font), "a font");
        EXPECT_FALSE(CachedGlyphs(kScanFace, 6));
    }
}

// The entry's name is the cache's own: whatever stands there is neither
// read nor written through, only replaced by a whole entry.
TEST(GlyphCache, WhatStandsAtAnEntrysNameIsReplacedNeverFollowed)
{
    const CacheFolder folder;
    // Named apart, not bound: clang before 16 cannot capture a binding.
    const KeptEntry kept = Kept(folder, 5);
    const GlyphSet& scanned = kept.Scanned;
    const QString& path = kept.Path;
    const QByteArray& good = kept.Bytes;
    ASSERT_FALSE(path.isEmpty());
    const QString target = folder.Path("target");
    // A device node of the test's own where it may make one, so that a
    // fault replaces nothing of the system's.
    QString device = QStringLiteral("/dev/null");
    if (::geteuid() == 0
        && ::mknod(QFile::encodeName(folder.Path("null")).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        device = folder.Path("null");
    struct Case {
        const char* Name;
        std::function<void()> Put; // in place of the entry
        std::function<void()> Unchanged; // what it named
    };
    const Case cases[] = {
        { "a link to a file, an entry in it",
            [&] {
                Write(target, good);
                ASSERT_TRUE(QFile::link(target, path));
            },
            [&] { EXPECT_EQ(Read(target), good); } },
        { "a link to a device node", [&] { ASSERT_TRUE(QFile::link(device, path)); },
            [&] {
                struct stat info { };
                ASSERT_EQ(::stat(QFile::encodeName(device).constData(), &info), 0);
                EXPECT_TRUE(S_ISCHR(info.st_mode));
            } },
        { "a link that leads nowhere", [&] { ASSERT_TRUE(QFile::link(target, path)); },
            [&] { EXPECT_FALSE(QFileInfo::exists(target)) << "its target made"; } },
        { "a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }, [] {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(path);
        QFile::remove(target);
        c.Put();
        EXPECT_FALSE(CachedGlyphs(kScanFace, 5)) << "read through";
        CacheGlyphs(kScanFace, 5, scanned);
        c.Unchanged();
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_TRUE(QFileInfo(path).isFile());
        EXPECT_EQ(Read(path), good);
        ASSERT_TRUE(CachedGlyphs(kScanFace, 5));
    }
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no file left beside";
}

TEST(GlyphCache, OnlyAFolderNobodyElseCanWriteIsUsed)
{
    const CacheFolder folder;
    const GlyphSet scanned = Scanned(5);
    CacheGlyphs(kScanFace, 5, scanned);
    const QByteArray cache = QFile::encodeName(folder.Path("mozarina"));
    struct stat info { };
    ASSERT_EQ(::stat(cache.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u) << "made private";
    const QString path = folder.Entry(5);
    ASSERT_TRUE(CachedGlyphs(kScanFace, 5));

    struct Case {
        const char* Name;
        std::function<bool()> Make; // false: cannot be made here
    };
    const Case cases[] = {
        { "writable by its group", [&] { return ::chmod(cache.constData(), 0770) == 0; } },
        { "writable by all", [&] { return ::chmod(cache.constData(), 0777) == 0; } },
        { "another user's", [&] { return ::geteuid() == 0 && ::chown(cache.constData(), 12345, 12345) == 0; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!c.Make())
            continue;
        EXPECT_FALSE(CachedGlyphs(kScanFace, 5)) << "read";
        QFile::remove(path);
        CacheGlyphs(kScanFace, 5, scanned);
        EXPECT_FALSE(QFileInfo::exists(path)) << "written";
        ASSERT_EQ(::chown(cache.constData(), ::geteuid(), ::getegid()), 0);
        ASSERT_EQ(::chmod(cache.constData(), 0700), 0);
        CacheGlyphs(kScanFace, 5, scanned);
        ASSERT_TRUE(CachedGlyphs(kScanFace, 5));
    }
}

// Points fontconfig at one folder holding the scan face's font, for the
// test's lifetime.
class FontFolder {
public:
    explicit FontFolder(const QString& folder)
        : m_Saved(qgetenv("FONTCONFIG_FILE"))
    {
        const QString config = m_Dir.filePath("fonts.conf");
        QFile file(config);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\"?>\n<fontconfig><dir>" + QFile::encodeName(folder) + "</dir><cachedir>"
            + QFile::encodeName(m_Dir.filePath("cache")) + "</cachedir></fontconfig>\n");
        file.close();
        qputenv("FONTCONFIG_FILE", QFile::encodeName(config));
        FcInitReinitialize();
    }
    ~FontFolder()
    {
        qputenv("FONTCONFIG_FILE", m_Saved);
        if (m_Saved.isEmpty())
            qunsetenv("FONTCONFIG_FILE");
        FcInitReinitialize();
    }
    FontFolder(const FontFolder&) = delete;
    FontFolder& operator=(const FontFolder&) = delete;

private:
    QTemporaryDir m_Dir;
    QByteArray m_Saved;
};

// The monospace family is kept as fontconfig gave it, and asked anew when
// its entry is damaged or fontconfig's configuration changed.
TEST(GlyphCache, TheMonospaceFamilyIsKeptUntilTheFontsChange)
{
    const CacheFolder folder;
    const std::string asked = FontconfigMatch("monospace", FC_FAMILY);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(MonospaceFamily(), asked);
    const QString path = folder.Path("mozarina/monospace.txt");
    const QByteArray good = Read(path);
    ASSERT_TRUE(good.contains("\nfamily ")) << "kept";
    // Another family in its place, summed anew: taken from the cache.
    const QByteArray other = good.left(good.indexOf("\nfamily ")) + "\nfamily 4d616465205570\n";
    Write(path, Resummed(other + "sum \n"));
    EXPECT_EQ(MonospaceFamily(), "Made Up");
    Write(path, good.left(good.size() / 2));
    EXPECT_EQ(MonospaceFamily(), asked) << "damaged";
    Write(path, Resummed(other + "sum \n"));
    const QTemporaryDir fonts;
    const FontFolder only(fonts.path());
    EXPECT_EQ(MonospaceFamily(), FontconfigMatch("monospace", FC_FAMILY)) << "another configuration";
}

TEST(GlyphCache, AFontWhosePathHoldsASpaceIsFoundAgain)
{
    const CacheFolder folder;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("IPAGothic"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* file = nullptr;
    ASSERT_TRUE(match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch);
    const QString font = QFile::decodeName(reinterpret_cast<const char*>(file));
    FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    ASSERT_TRUE(QDir().mkpath(folder.Path("my fonts")));
    ASSERT_TRUE(QFile::copy(font, folder.Path("my fonts/gothic font.ttf")));

    const FontFolder fonts(folder.Path("my fonts"));
    const GlyphSet scanned = Scanned(5);
    CacheGlyphs(kScanFace, 5, scanned);
    ASSERT_TRUE(Read(folder.Entry(5)).contains("my fonts/gothic font.ttf ")) << "the copy is the face's font";
    const std::optional<GlyphSet> cached = CachedGlyphs(kScanFace, 5);
    ASSERT_TRUE(cached);
    ExpectSameMeasure(*cached, scanned);
}

} // namespace
} // namespace mozarina

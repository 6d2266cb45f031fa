#include "glyph_cache.h"

#include "glyph_set.h"
#include "platform/fonts.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtGlobal>
#include <algorithm>
#include <bit>
#include <dirent.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

namespace mozarina {

namespace {

QString CacheFolder()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/mozarina");
}

QString EntryPath(const QString& face, std::int32_t points)
{
    QString name = MapFace(face);
    for (QChar& c : name)
        if (!c.isLetterOrNumber())
            c = QLatin1Char('_');
    return CacheFolder() + QStringLiteral("/glyphs-%1-%2pt.txt").arg(name).arg(points);
}

// A file's identity as a line: what stat gives, or "absent".
QByteArray Identity(const QByteArray& path)
{
    struct stat info { };
    if (::stat(path.constData(), &info) != 0)
        return path + " absent\n";
    return path + ' ' + QByteArray::number(qint64(info.st_size)) + ' ' + QByteArray::number(qint64(info.st_ino)) + ' '
        + QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(info.st_mtim.tv_nsec))
        + '\n';
}

// fontconfig's configuration: what changes the face it picks.
QByteArray ConfigLines()
{
    QByteArray lines;
    const QByteArray home = QFile::encodeName(QDir::homePath());
    QByteArray config = qgetenv("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = home + "/.config";
    lines += "env " + qgetenv("FONTCONFIG_FILE") + ' ' + qgetenv("FONTCONFIG_PATH") + ' '
        + qgetenv("FONTCONFIG_SYSROOT") + '\n';
    for (const QByteArray& path : { QByteArray("/etc/fonts/fonts.conf"), QByteArray("/etc/fonts/conf.d"),
             qgetenv("FONTCONFIG_FILE"), config + "/fontconfig/fonts.conf", config + "/fontconfig/conf.d",
             home + "/.fonts.conf", home + "/.fonts.conf.d" })
        if (!path.isEmpty())
            lines += "config " + Identity(path);
    return lines;
}

// fontconfig's usual font folders and the folders directly in them: a font
// added there changes a folder's modification time, and may be the one
// fontconfig would now pick for the face. Deeper folders are left out, to
// keep a start from the cache to a few stat calls.
QByteArray FontFolderLines()
{
    const QByteArray home = QFile::encodeName(QDir::homePath());
    QByteArray data = qgetenv("XDG_DATA_HOME");
    if (data.isEmpty())
        data = home + "/.local/share";
    QByteArray lines;
    for (const QByteArray& folder :
        { QByteArray("/usr/share/fonts"), QByteArray("/usr/local/share/fonts"), data + "/fonts", home + "/.fonts" }) {
        lines += "fonts " + Identity(folder);
        QList<QByteArray> inside;
        if (DIR* dir = ::opendir(folder.constData())) {
            while (const dirent* item = ::readdir(dir)) {
                const QByteArray path = folder + '/' + item->d_name;
                struct stat info { };
                if (item->d_name[0] != '.'
                    && (item->d_type == DT_DIR
                        || (item->d_type == DT_UNKNOWN && ::stat(path.constData(), &info) == 0
                            && S_ISDIR(info.st_mode))))
                    inside.append(path);
            }
            ::closedir(dir);
        }
        std::sort(inside.begin(), inside.end());
        for (const QByteArray& path : inside)
            lines += "fonts " + Identity(path);
    }
    return lines;
}

// Everything but the font file, which is named in the entry.
QByteArray KeyLines(const QString& face, std::int32_t points, const QByteArray& fontFile)
{
    return "mozarina glyph table " + QByteArray::number(kGlyphCacheVersion) + '\n' + "qt " + qVersion() + '\n' + "face "
        + MapFace(face).toUtf8() + '\n' + "points " + QByteArray::number(points) + '\n' + "dpi "
        + QByteArray::number(kDotsPerInch) + '\n' + "file " + Identity(fontFile) + ConfigLines() + FontFolderLines();
}

// The file fontconfig gives for the face, resolved; empty when none.
QByteArray FontFile(const QString& face)
{
    const QByteArray file = FontconfigMatch(MapFace(face).toUtf8(), FC_FILE);
    char resolved[PATH_MAX];
    if (file.isEmpty() || !::realpath(file.constData(), resolved))
        return QByteArray();
    return resolved;
}

} // namespace

// FNV-1a over the entry above its last line, so that a damaged digit is
// noticed, not read as a brightness.
QByteArray GlyphEntrySumLine(QByteArrayView body)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : body)
        hash = (hash ^ std::uint8_t(c)) * 1099511628211ull;
    return "sum " + QByteArray::number(quint64(hash), 16) + '\n';
}

std::optional<GlyphMeasure> CachedGlyphs(const QString& face, std::int32_t points)
{
    // Only a plain file: opening a FIFO put in its place would wait.
    const QString path = EntryPath(face, points);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray entry = file.read(64 * 1024);
    const qsizetype sumAt = entry.lastIndexOf("sum ");
    if (sumAt <= 0 || entry.mid(sumAt) != GlyphEntrySumLine(QByteArrayView(entry).first(sumAt)))
        return std::nullopt;
    entry.truncate(sumAt);
    // The key names the font file; it must still be the file it was.
    const qsizetype fileAt = entry.indexOf("\nfile ");
    if (fileAt < 0)
        return std::nullopt;
    const qsizetype pathStart = fileAt + 6;
    const qsizetype pathEnd = entry.indexOf(' ', pathStart);
    if (pathEnd < 0)
        return std::nullopt;
    const QByteArray key = KeyLines(face, points, entry.mid(pathStart, pathEnd - pathStart));
    if (!entry.startsWith(key))
        return std::nullopt;
    const QList<QByteArray> words = entry.mid(key.size()).simplified().split(' ');
    // "cell W H glyphs", 256 words of eight hex digits, "means", 256 more,
    // "grains", 256 more, then "end".
    if (words.size() != 4 + 3 * 257 || words[0] != "cell" || words[3] != "glyphs" || words[4 + 256] != "means"
        || words[4 + 2 * 256 + 1] != "grains" || words.back() != "end")
        return std::nullopt;
    GlyphMeasure measure;
    bool ok = false;
    measure.CellW = words[1].toInt(&ok);
    if (!ok || measure.CellW <= 0)
        return std::nullopt;
    measure.CellH = words[2].toInt(&ok);
    if (!ok || measure.CellH <= 0)
        return std::nullopt;
    for (const auto& [table, first] : { std::pair { &measure.Table, 4 }, std::pair { &measure.Means, 4 + 257 },
             std::pair { &measure.Grains, 4 + 2 * 257 } })
        for (int code = 0; code < 256; ++code) {
            const QByteArray& word = words[first + code];
            const uint bits = word.toUInt(&ok, 16);
            if (!ok || word.size() != 8)
                return std::nullopt;
            (*table)[size_t(code)] = std::bit_cast<float>(std::uint32_t(bits));
        }
    return measure;
}

void CacheGlyphs(const QString& face, std::int32_t points, const GlyphMeasure& measure)
{
    if (measure.CellW <= 0 || measure.CellH <= 0)
        return;
    const QByteArray fontFile = FontFile(face);
    if (fontFile.isEmpty())
        return;
    QByteArray entry = KeyLines(face, points, fontFile);
    entry += "cell " + QByteArray::number(measure.CellW) + ' ' + QByteArray::number(measure.CellH);
    for (const auto& [name, table] : { std::pair { "\nglyphs", &measure.Table },
             std::pair { "\nmeans", &measure.Means }, std::pair { "\ngrains", &measure.Grains } }) {
        entry += name;
        for (int code = 0; code < 256; ++code) {
            entry += code % 8 ? ' ' : '\n';
            entry
                += QByteArray::number(std::bit_cast<std::uint32_t>((*table)[size_t(code)]), 16).rightJustified(8, '0');
        }
    }
    entry += "\nend\n";
    entry += GlyphEntrySumLine(entry);
    if (!QDir().mkpath(CacheFolder()))
        return;
    QSaveFile file(EntryPath(face, points));
    if (file.open(QIODevice::WriteOnly) && file.write(entry) == entry.size())
        file.commit();
}

bool TakeCachedGlyphs(ConversionEngine& engine, std::int32_t points)
{
    const std::optional<GlyphMeasure> cached = CachedGlyphs(QString::fromLatin1(kScanFace), points);
    if (cached)
        TakeMeasure(engine, *cached);
    return cached.has_value();
}

void ScanAndKeepGlyphs(ConversionEngine& engine, RasterSurface& cell, std::int32_t points)
{
    engine.ScanGlyphs(cell);
    CacheGlyphs(QString::fromLatin1(kScanFace), points, MeasureOf(engine));
}

GlyphMeasure MeasureOf(const ConversionEngine& engine)
{
    return { engine.CellW, engine.CellH, engine.GlyphTable, engine.MeanTable, engine.GrainTable };
}

void TakeMeasure(ConversionEngine& engine, const GlyphMeasure& measure)
{
    engine.CellW = measure.CellW;
    engine.CellH = measure.CellH;
    engine.GlyphTable = measure.Table;
    engine.MeanTable = measure.Means;
    engine.GrainTable = measure.Grains;
    engine.FindGlyphRange();
    engine.BuildGrayLookup();
}

} // namespace mozarina

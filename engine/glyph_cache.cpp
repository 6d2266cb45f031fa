#include "glyph_cache.h"

#include "glyph_set.h"
#include "platform/file_descriptor.h"
#include "platform/fonts.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtGlobal>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mozarina {

namespace {

QString CacheFolder()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/mozarina");
}

QByteArray EntryName(const QString& face, std::int32_t points)
{
    QString name = MapFace(face);
    for (QChar& c : name)
        if (!c.isLetterOrNumber())
            c = QLatin1Char('_');
    return QFile::encodeName(QStringLiteral("glyphs-%1-%2pt.txt").arg(name).arg(points));
}

// The cache folder, when it is the user's own and nobody else may write in
// it (entries there are trusted as measures and replaced by name); else -1,
// and the cache is neither read nor written. `make` makes what is missing
// of it, private to the user.
int OpenCacheFolder(bool make)
{
    const QByteArray path = QFile::encodeName(CacheFolder());
    if (make) {
        for (qsizetype slash = path.indexOf('/', 1); slash >= 0; slash = path.indexOf('/', slash + 1))
            ::mkdir(path.left(slash).constData(), 0700);
        ::mkdir(path.constData(), 0700);
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info { };
    if (fd >= 0 && (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)))) {
        ::close(fd);
        return -1;
    }
    return fd;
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
    const FileDescriptor folder(OpenCacheFolder(false));
    if (folder.get() < 0)
        return std::nullopt;
    // Only a plain file of that name: never what a link there names, never
    // a FIFO or device, which could wait or never end.
    const FileDescriptor file(
        ::openat(folder.get(), EntryName(face, points).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info { };
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    QByteArray entry(64 * 1024, Qt::Uninitialized);
    qsizetype filled = 0;
    for (ssize_t n = 1; n > 0 && filled < entry.size(); filled += std::max<ssize_t>(n, 0))
        n = ::read(file.get(), entry.data() + filled, size_t(entry.size() - filled));
    entry.truncate(filled);
    const qsizetype sumAt = entry.lastIndexOf("sum ");
    if (sumAt <= 0 || entry.mid(sumAt) != GlyphEntrySumLine(QByteArrayView(entry).first(sumAt)))
        return std::nullopt;
    entry.truncate(sumAt);
    // The key names the font file; it must still be the file it was.
    const qsizetype fileAt = entry.indexOf("\nfile ");
    if (fileAt < 0)
        return std::nullopt;
    // The path may hold spaces: the size, inode and time after it do not.
    const qsizetype pathStart = fileAt + 6;
    qsizetype pathEnd = entry.indexOf('\n', pathStart);
    for (int word = 0; word < 3 && pathEnd > pathStart; ++word)
        pathEnd = entry.lastIndexOf(' ', pathEnd - 1);
    if (pathEnd <= pathStart)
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
    const FileDescriptor folder(OpenCacheFolder(true));
    if (folder.get() < 0)
        return;
    // Written beside and renamed over the name itself, so that whatever was
    // there (a link, a FIFO, a file of someone else's making) is replaced,
    // never opened, and a reader sees the old entry or the new one whole.
    const QByteArray name = EntryName(face, points);
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        temporary = "." + name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        fd = ::openat(folder.get(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return;
    }
    const FileDescriptor file(fd);
    if (file.get() < 0)
        return;
    qsizetype written = 0;
    for (ssize_t n = 1; n > 0 && written < entry.size(); written += std::max<ssize_t>(n, 0))
        n = ::write(file.get(), entry.constData() + written, size_t(entry.size() - written));
    if (written != entry.size() || ::renameat(folder.get(), temporary.constData(), folder.get(), name.constData()) != 0)
        ::unlinkat(folder.get(), temporary.constData(), 0);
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

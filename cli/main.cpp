// mozarina-convert: prints the character art of a picture, made by the same
// engine, decoding and stretch copy as the desktop program.

#include "cli/art_output.h"
#include "cli/destination.h"
#include "cli/options.h"
#include "engine/conversion_engine.h"
#include "engine/glyph_set.h"
#include "engine/picture_file.h"
#include "platform/cp932.h"
#include "platform/stretch_copy.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <variant>
#include <vector>

using namespace mozarina;

namespace {

constexpr int kExitBadInput = 1;
constexpr int kExitBadUsage = 2;

// Where our messages go: standard error, or a copy of it while a batch
// holds standard error back.
std::FILE* g_messages = stderr;

void Complain(const std::string& subject, const QString& reason)
{
    std::fprintf(g_messages, "%s: %s: %s\n", kProgram, subject.c_str(), reason.toUtf8().constData());
    std::fflush(g_messages);
}

// Qt's own warnings (a decoder's complaints about a damaged file) would add
// lines to the one-line message; a failure is reported by us. Qt gives up
// only on a platform it cannot start (QT_QPA_PLATFORM naming a display that
// is not there): that is bad input, not a crash.
void Quiet(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        QString line = message.simplified();
        std::fprintf(stderr, "%s: %s\n", kProgram, line.toUtf8().constData());
        std::fflush(stderr);
        std::_Exit(kExitBadInput);
    }
}

// libpng writes its complaints about a damaged file straight to standard
// error, past Qt's message handler; they are held back while decoding.
class StderrHeldBack {
public:
    StderrHeldBack()
    {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        const int sink = open("/dev/null", O_WRONLY);
        if (m_saved >= 0 && sink >= 0)
            dup2(sink, STDERR_FILENO);
        if (sink >= 0)
            close(sink);
    }
    ~StderrHeldBack()
    {
        std::fflush(stderr);
        if (m_saved >= 0) {
            dup2(m_saved, STDERR_FILENO);
            close(m_saved);
        }
    }
    StderrHeldBack(const StderrHeldBack&) = delete;
    StderrHeldBack& operator=(const StderrHeldBack&) = delete;

private:
    int m_saved = -1;
};

// Standard input read whole; on failure the reason.
std::variant<QByteArray, QString> ReadStandardInput()
{
    QByteArray bytes;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), stdin);
        bytes.append(buffer.data(), qsizetype(n));
        if (bytes.size() > kMaxDecodedBytes)
            return QStringLiteral("picture too large (more than %1 MiB of file)").arg(kMaxDecodedBytes >> 20);
        if (n < buffer.size())
            break;
    }
    if (std::ferror(stdin))
        return QStringLiteral("cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return bytes;
}

// A bounded ring of rows passed from one thread to the next; the picture
// is never held whole. A side that finds the ring full (or empty) sleeps
// until a batch of rows is free (or ready), so the threads wake each other
// once a batch, not once a row.
template <class T> class RowRing {
public:
    RowRing(size_t rowLength, size_t capacity)
        : m_rowLength(rowLength)
        , m_capacity(capacity)
        , m_batch(std::max<size_t>(1, capacity / 4))
        , m_buffer(std::make_unique_for_overwrite<T[]>(rowLength * capacity))
    {
    }

    // The slot for the next row, or nullptr when the reader has given up.
    T* beginWrite()
    {
        std::unique_lock lock(m_mutex);
        if (!m_cancelled && m_written - m_read >= m_capacity) {
            m_writerWaits = true;
            m_changed.wait(lock, [&] { return m_cancelled || m_written - m_read + m_batch <= m_capacity; });
            m_writerWaits = false;
        }
        return m_cancelled ? nullptr : slot(m_written);
    }
    void endWrite()
    {
        std::unique_lock lock(m_mutex);
        ++m_written;
        if (m_readerWaits && m_written - m_read >= m_batch) {
            lock.unlock();
            m_changed.notify_all();
        }
    }
    // The next row, or nullptr when the writer stopped before it.
    const T* beginRead()
    {
        std::unique_lock lock(m_mutex);
        if (!m_stopped && m_read >= m_written) {
            m_readerWaits = true;
            m_changed.wait(lock, [&] { return m_stopped || m_written - m_read >= m_batch; });
            m_readerWaits = false;
        }
        return m_read < m_written ? slot(m_read) : nullptr;
    }
    void endRead()
    {
        std::unique_lock lock(m_mutex);
        ++m_read;
        if (m_writerWaits && m_written - m_read + m_batch <= m_capacity) {
            lock.unlock();
            m_changed.notify_all();
        }
    }
    void stopWriting() { setFlag(m_stopped); }
    void cancel() { setFlag(m_cancelled); }

private:
    T* slot(size_t row) { return m_buffer.get() + (row % m_capacity) * m_rowLength; }
    void setFlag(bool& flag)
    {
        {
            std::lock_guard lock(m_mutex);
            flag = true;
        }
        m_changed.notify_all();
    }

    const size_t m_rowLength;
    const size_t m_capacity;
    const size_t m_batch;
    std::unique_ptr<T[]> m_buffer; // left unset: only the rows used are touched
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_written = 0;
    size_t m_read = 0;
    bool m_stopped = false;
    bool m_cancelled = false;
    bool m_writerWaits = false;
    bool m_readerWaits = false;
};

// While the main thread starts the GUI application and measures the
// glyphs, the picture's rows are decoded and shrunk into the art. A big
// picture is read by several readers at once, each taking over part way
// down; each part (a band) has one thread decoding its rows and another
// summing them into the art's columns and, once the art's height is known,
// into its rows. Each band writes its own rows of the art, and the numbers
// are exactly those of the desktop program's stretch copy of the whole
// picture.
class RowPipeline {
public:
    RowPipeline(PictureRows& picture, int columns)
        : m_width(picture.width())
        , m_height(picture.height())
        , m_columns(picture.width(), columns)
    {
        m_bands.emplace_back(std::make_unique<Band>(picture, 0, m_width));
        for (const int start : picture.splitRows(std::min(UsableCores(), kMostReaders))) {
            std::unique_ptr<PictureRows> reader = picture.another();
            if (!reader)
                break;
            m_bands.back()->nextStart = start;
            m_bands.emplace_back(std::make_unique<Band>(*reader, start, m_width));
            m_readers.push_back(std::move(reader));
        }
        try {
            for (auto& band : m_bands) {
                Band* b = band.get();
                b->decoder = std::thread([this, b] { decode(*b); });
                b->summer = std::thread([this, b] { sum(*b); });
            }
        } catch (const std::system_error&) {
            stop();
            throw;
        }
    }
    ~RowPipeline() { stop(); }
    RowPipeline(const RowPipeline&) = delete;
    RowPipeline& operator=(const RowPipeline&) = delete;

    // Hands over the art, sized; its rows are filled from now on.
    void shrinkInto(RasterSurface& resized)
    {
        const int dw = resized.width(), dh = resized.height();
        // Each band starts at the first art row whose source rows its
        // reader has not passed over.
        int first = 0;
        for (auto& band : m_bands) {
            const int end = band->nextStart < m_height
                ? int(std::min<std::int64_t>(dh, (std::int64_t(band->nextStart) * dh + m_height - 1) / m_height))
                : dh;
            band->stretch = std::make_unique<StretchRows>(m_width, m_height, dw, dh, first, end);
            first = end;
        }
        // Detached once here: the bands then write their rows through plain
        // pointers.
        m_bits = resized.image().bits();
        m_stride = resized.image().bytesPerLine();
        {
            std::lock_guard lock(m_mutex);
            m_sized = true;
        }
        m_changed.notify_all();
    }

    // Waits for every row; false when the picture turned out damaged
    // (error() tells why).
    bool finish()
    {
        for (auto& band : m_bands)
            band->summer.join();
        bool ok = true;
        for (auto& band : m_bands) {
            band->decoder.join();
            ok = ok && band->complete;
        }
        return ok;
    }
    QString error() const
    {
        for (const auto& band : m_bands)
            if (!band->reader.error().isEmpty())
                return band->reader.error();
        return QStringLiteral("cannot be read");
    }

private:
    struct Band {
        Band(PictureRows& rows, int first, int width)
            : reader(rows)
            , firstRow(first)
            , decoded(size_t(width), std::max<size_t>(8, (size_t(1) << 20) / (4 * size_t(width))))
        {
        }
        PictureRows& reader;
        int firstRow; // the first row read; those above are passed over
        int nextStart = std::numeric_limits<int>::max(); // the next band's first row
        RowRing<QRgb> decoded;
        std::unique_ptr<StretchRows> stretch; // set with the art's size
        bool complete = false; // every source row of the band arrived
        std::thread decoder;
        std::thread summer;
    };

    // Whether the art's size is known, waiting for it; false when the
    // conversion was given up.
    bool awaitSize()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_sized || m_cancelled; });
        return !m_cancelled;
    }
    bool sized()
    {
        std::lock_guard lock(m_mutex);
        return m_sized;
    }
    void stop()
    {
        cancel();
        for (auto& band : m_bands) {
            if (band->summer.joinable())
                band->summer.join();
            if (band->decoder.joinable())
                band->decoder.join();
        }
    }
    void cancel()
    {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_changed.notify_all();
        for (auto& band : m_bands)
            band->decoded.cancel();
    }

    void decode(Band& band)
    {
        // A band runs freely down to where the next reader took over (its
        // end lies no higher), then as far as its art rows need.
        bool ok = band.reader.skipRows(band.firstRow);
        int end = m_height;
        for (int y = band.firstRow; ok && y < end; ++y) {
            if (y == band.nextStart) {
                if (!awaitSize())
                    break;
                end = band.stretch->endSourceRow();
                if (y >= end)
                    break;
            }
            QRgb* slot = band.decoded.beginWrite();
            if (!slot)
                break;
            if (!band.reader.readRow(slot)) {
                ok = false;
                break;
            }
            band.decoded.endWrite();
        }
        // A damaged picture stops every band.
        if (!ok)
            cancel();
        band.decoded.stopWriting();
    }

    void sum(Band& band)
    {
        const int dw = m_columns.destWidth();
        const size_t n = 3 * size_t(dw);
        auto store = [&](int row, const QRgb* pixels) {
            std::copy_n(pixels, dw, reinterpret_cast<QRgb*>(m_bits + row * m_stride));
        };
        // Rows summed before the art's height is known wait here. A band
        // other than the first may start above its art rows' first source
        // row (known with the height); the rows above that are dropped.
        std::vector<std::uint64_t> sums(n);
        size_t waiting = 0;
        int y = band.firstRow; // of the next row to arrive
        int fed = 0;
        bool ready = false;
        auto drain = [&] {
            ready = true;
            const int first = band.stretch->firstSourceRow();
            for (size_t i = 0; i < waiting; ++i) {
                if (band.firstRow + int(i) >= first) {
                    band.stretch->addSums(sums.data() + i * n, store);
                    ++fed;
                }
            }
            waiting = 0;
        };
        for (;; ++y) {
            const QRgb* row = band.decoded.beginRead();
            if (!row)
                break;
            if (!ready && sized())
                drain();
            if (ready) {
                if (y >= band.stretch->firstSourceRow()) {
                    m_columns.sum(row, sums.data());
                    band.stretch->addSums(sums.data(), store);
                    ++fed;
                }
            } else {
                sums.resize((waiting + 1) * n);
                m_columns.sum(row, sums.data() + waiting * n);
                ++waiting;
            }
            band.decoded.endRead();
        }
        if (!ready && awaitSize())
            drain();
        band.complete = ready && fed == band.stretch->endSourceRow() - band.stretch->firstSourceRow();
    }

    const int m_width;
    const int m_height;
    const ColumnSums m_columns;
    std::vector<std::unique_ptr<PictureRows>> m_readers; // of all bands but the first
    std::vector<std::unique_ptr<Band>> m_bands;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_sized = false;
    bool m_cancelled = false;
    uchar* m_bits = nullptr;
    qsizetype m_stride = 0;
};

// A failure that ends the run: wrong options (status 2, with the usage) or
// a picture or font that cannot be used (status 1, one line).
struct Failure {
    int status = kExitBadInput;
    std::string subject;
    QString reason;
};

int Report(const Failure& failure)
{
    if (failure.status == kExitBadUsage)
        return UsageFailure(failure.reason.toStdString());
    Complain(failure.subject, failure.reason);
    return failure.status;
}

// The glyphs every picture of the run is made with.
struct Glyphs {
    ConversionEngine engine; // the desktop program's, when no option chooses others
    GlyphSet set; // what the options choose, measured
    QString face;
    int cellW = 0;
    int cellH = 0;
};

// Gives the cell its font and measures its extent; needs the GUI
// application.
std::optional<Failure> PrepareCell(const Options& options, RasterSurface& cell, Glyphs& glyphs)
{
    const QString family = options.font ? QString::fromStdString(*options.font) : QString(kScanFace);
    if (options.font && !FontFamilyExists(family))
        return Failure { kExitBadUsage, {}, QStringLiteral("no font family \"%1\" is installed").arg(family) };
    SetFont(cell, family, options.fontSize);
    glyphs.face = cell.fontName();
    std::tie(glyphs.cellW, glyphs.cellH) = CellExtent(cell.font());
    if (glyphs.cellW <= 0 || glyphs.cellH <= 0)
        return Failure { kExitBadInput, family.toStdString(),
            QStringLiteral("no usable font to measure the characters in (is QT_QPA_PLATFORM \"%1\" "
                           "without fonts?)")
                .arg(QGuiApplication::platformName()) };
    return std::nullopt;
}

std::optional<Failure> MeasureGlyphs(const Options& options, RasterSurface& cell, Glyphs& glyphs)
{
    if (!options.ownGlyphs()) {
        glyphs.engine.ScanGlyphs(cell);
        glyphs.engine.BuildGrayLookup();
        if (options.ownArt())
            glyphs.set = EngineGlyphs(glyphs.engine);
        return std::nullopt;
    }
    const std::vector<std::string> candidates = options.chars ? *options.chars
        : options.ascii                                       ? AsciiCharacters()
                                                              : CodePageCharacters();
    std::vector<std::string> undrawable;
    glyphs.set = MeasureGlyphs(cell, candidates, &undrawable);
    if (options.chars && !undrawable.empty())
        return Failure { kExitBadUsage, {},
            QStringLiteral("the font %1 cannot draw \"%2\"")
                .arg(glyphs.face, QString::fromStdString(undrawable.front())) };
    if (glyphs.set.glyphs.empty())
        return Failure { kExitBadUsage, {},
            QStringLiteral("the font %1 can draw none of the characters").arg(glyphs.face) };
    return std::nullopt;
}

// Why a picture of this size gives no art at these columns, if it does not.
std::optional<QString> SizeProblem(int width, int height, int columns, const Glyphs& glyphs)
{
    if (ResizedSize(width, height, columns, glyphs.cellW, glyphs.cellH).height() > 0)
        return std::nullopt;
    if (RowCount(width, height, columns, glyphs.cellW, glyphs.cellH) == 0)
        return QStringLiteral("picture too flat: %1 x %2 pixels give no row at %3 columns")
            .arg(width)
            .arg(height)
            .arg(columns);
    return QStringLiteral("picture too tall: %1 x %2 pixels give more than %3 characters at %4 columns")
        .arg(width)
        .arg(height)
        .arg(kMaxResizedPixels)
        .arg(columns);
}

std::string Title(const std::string& picture)
{
    return picture == "-" ? std::string("standard input")
                          : QFileInfo(QString::fromLocal8Bit(picture.c_str())).fileName().toStdString();
}

// The bytes written for one shrunk picture; nothing when it has no rows.
std::optional<std::string> ArtOf(
    const RasterSurface& resized, const Glyphs& glyphs, const Options& options, const std::string& picture)
{
    if (!options.ownArt()) {
        const std::optional<std::string> text = glyphs.engine.PictureToText(resized);
        if (!text)
            return std::nullopt;
        return LayoutText(*text, options.crlf, options.cp932);
    }
    if (resized.width() <= 0 || resized.height() <= 0)
        return std::nullopt;
    ArtStyle style;
    style.invert = options.invert;
    style.dither = options.dither;
    style.colour = options.colour;
    style.format = options.format;
    style.crlf = options.crlf;
    style.cp932 = options.cp932;
    style.title = Title(picture);
    style.face = glyphs.face;
    style.points = options.fontSize;
    style.lineHeight = glyphs.cellH;
    return WriteArt(resized.image(), glyphs.set, style);
}

// What follows each picture's art when there are several: one empty line.
std::string Separator(const Options& options)
{
    return options.crlf && options.format == ArtFormat::Text ? "\r\n\r\n" : "\n";
}

std::string OutputDirFile(const Options& options, const std::string& picture)
{
    const QString name = QFileInfo(QString::fromLocal8Bit(picture.c_str())).completeBaseName();
    return (QString::fromLocal8Bit(options.outputDir.c_str()) + "/" + name
        + (options.format == ArtFormat::Html ? ".html" : ".txt"))
        .toStdString();
}

// Writes one picture's art where the options say; false when it cannot.
bool Deliver(const Options& options, const std::string& picture, const std::string& art)
{
    if (!options.outputDir.empty()) {
        const std::string target = OutputDirFile(options, picture);
        if (const auto problem = WriteDestination(target, art)) {
            Complain(target, *problem);
            return false;
        }
        return true;
    }
    if (!options.output.empty()) {
        if (const auto problem = WriteDestination(options.output, art)) {
            Complain(options.output, *problem);
            return false;
        }
        return true;
    }
    if (const auto problem = WriteStandardOutput(art)) {
        Complain("standard output", *problem);
        return false;
    }
    return true;
}

std::optional<Failure> PrepareOutputDir(const Options& options)
{
    if (options.outputDir.empty())
        return std::nullopt;
    // Two pictures of the same name would write over each other's art.
    std::vector<std::string> targets;
    for (const std::string& picture : options.pictures) {
        const std::string target = OutputDirFile(options, picture);
        if (std::find(targets.begin(), targets.end(), target) != targets.end())
            return Failure { kExitBadUsage, {},
                QStringLiteral("two pictures would both be written to %1").arg(QString::fromStdString(target)) };
        targets.push_back(target);
    }
    if (!QDir().mkpath(QString::fromLocal8Bit(options.outputDir.c_str())))
        return Failure { kExitBadInput, options.outputDir, QStringLiteral("cannot be made as a folder") };
    return std::nullopt;
}

int ConvertOne(const Options& options, int columns, int& argc, char** argv)
{
    const std::string& name = options.pictures.front();
    const std::string subject = name == "-" ? "standard input" : name;

    PictureRows picture;
    QByteArray bytes;
    if (name == "-") {
        auto read = ReadStandardInput();
        if (const QString* problem = std::get_if<QString>(&read)) {
            Complain(subject, *problem);
            return kExitBadInput;
        }
        bytes = std::move(std::get<QByteArray>(read));
    }
    bool opened;
    {
        StderrHeldBack quiet;
        opened = name == "-" ? picture.openBytes(bytes) : picture.openFile(QString::fromLocal8Bit(name.c_str()));
    }
    if (!opened) {
        Complain(subject, picture.error());
        return kExitBadInput;
    }

    // The picture is decoded while the GUI application starts and the
    // glyphs are measured; it is shrunk as soon as the cell's size tells
    // the art's height.
    std::optional<RowPipeline> pipeline;
    try {
        pipeline.emplace(picture, columns);
    } catch (const std::system_error& e) {
        Complain(subject,
            QStringLiteral("cannot be decoded (no thread to decode in: %1)").arg(QString::fromLocal8Bit(e.what())));
        return kExitBadInput;
    }
    QGuiApplication app(argc, argv);

    RasterSurface cell;
    Glyphs glyphs;
    if (const auto failure = PrepareCell(options, cell, glyphs))
        return Report(*failure);
    if (const auto problem = SizeProblem(picture.width(), picture.height(), columns, glyphs)) {
        Complain(subject, *problem);
        return kExitBadInput;
    }
    const QSize size = ResizedSize(picture.width(), picture.height(), columns, glyphs.cellW, glyphs.cellH);
    RasterSurface resized(size.width(), size.height());
    pipeline->shrinkInto(resized);

    if (const auto failure = MeasureGlyphs(options, cell, glyphs))
        return Report(*failure);
    if (const auto failure = PrepareOutputDir(options))
        return Report(*failure);
    if (!pipeline->finish()) {
        Complain(subject, pipeline->error());
        return kExitBadInput;
    }
    const std::optional<std::string> art = ArtOf(resized, glyphs, options, name);
    if (!art) {
        Complain(subject, QStringLiteral("gives no text"));
        return kExitBadInput;
    }
    return Deliver(options, name, *art) ? 0 : kExitBadInput;
}

// A picture of a batch shrunk on a worker thread, or why it cannot be.
struct Shrunk {
    QImage image;
    QString error;
};

Shrunk ShrinkPicture(const std::string& name, const QByteArray& input, int columns, const Glyphs& glyphs)
{
    PictureRows picture;
    const bool opened = name == "-" ? picture.openBytes(input) : picture.openFile(QString::fromLocal8Bit(name.c_str()));
    if (!opened)
        return { {}, picture.error() };
    if (const auto problem = SizeProblem(picture.width(), picture.height(), columns, glyphs))
        return { {}, *problem };
    const QSize size = ResizedSize(picture.width(), picture.height(), columns, glyphs.cellW, glyphs.cellH);
    QImage image = MakeSurfaceImage(size.width(), size.height(), 0xFFFFFF);
    StretchRows stretch(picture.width(), picture.height(), size.width(), size.height());
    std::vector<QRgb> row(static_cast<size_t>(picture.width()));
    for (int y = 0; y < picture.height(); ++y) {
        if (!picture.readRow(row.data())) {
            const QString error = picture.error();
            return { {}, error.isEmpty() ? QStringLiteral("cannot be read") : error };
        }
        stretch.addRow(row.data(), [&](int line, const QRgb* pixels) {
            std::copy_n(pixels, size.width(), reinterpret_cast<QRgb*>(image.scanLine(line)));
        });
    }
    return { std::move(image), {} };
}

// The pictures of a batch, shrunk by workers across the processors and
// handed out in the order given; the workers keep only a few ahead of the
// writer, so that memory stays bounded however many pictures there are.
class Batch {
public:
    Batch(const Options& options, const QByteArray& input, int columns, const Glyphs& glyphs)
        : m_options(options)
        , m_input(input)
        , m_columns(columns)
        , m_glyphs(glyphs)
        , m_results(options.pictures.size())
    {
        const int workers = std::min<int>(UsableCores(), int(options.pictures.size()));
        m_ahead = size_t(2 * workers);
        try {
            for (int i = 0; i < workers; ++i)
                m_workers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Too few threads to be had: the rest of the work falls to the
            // writer.
        }
    }
    ~Batch()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        for (std::thread& worker : m_workers)
            worker.join();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    Shrunk take(size_t index)
    {
        std::unique_lock lock(m_mutex);
        if (m_workers.empty() && !m_results[index]) {
            lock.unlock();
            Shrunk shrunk = ShrinkPicture(m_options.pictures[index], m_input, m_columns, m_glyphs);
            m_taken = index + 1;
            return shrunk;
        }
        m_changed.wait(lock, [&] { return m_results[index].has_value(); });
        Shrunk shrunk = std::move(*m_results[index]);
        m_results[index].reset();
        m_taken = index + 1;
        lock.unlock();
        m_changed.notify_all();
        return shrunk;
    }

private:
    void work()
    {
        for (;;) {
            size_t index;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(
                    lock, [&] { return m_stop || m_next >= m_results.size() || m_next < m_taken + m_ahead; });
                if (m_stop || m_next >= m_results.size())
                    return;
                index = m_next++;
            }
            Shrunk shrunk = ShrinkPicture(m_options.pictures[index], m_input, m_columns, m_glyphs);
            {
                std::lock_guard lock(m_mutex);
                m_results[index] = std::move(shrunk);
            }
            m_changed.notify_all();
        }
    }

    const Options& m_options;
    const QByteArray& m_input;
    const int m_columns;
    const Glyphs& m_glyphs;
    std::vector<std::optional<Shrunk>> m_results;
    size_t m_ahead = 2;
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_next = 0;
    size_t m_taken = 0;
    bool m_stop = false;
};

// "done / all" on standard error's last line while a batch runs, when
// standard error is a terminal the art does not go to.
class Progress {
public:
    Progress(std::FILE* terminal, size_t total)
        : m_terminal(terminal)
        , m_total(total)
    {
    }
    void show(size_t done)
    {
        if (m_terminal) {
            std::fprintf(m_terminal, "\r%s: %zu/%zu pictures", kProgram, done, m_total);
            std::fflush(m_terminal);
        }
    }
    void clear()
    {
        if (m_terminal) {
            std::fputs("\r\x1b[K", m_terminal);
            std::fflush(m_terminal);
        }
    }

private:
    std::FILE* m_terminal;
    size_t m_total;
};

int ConvertMany(const Options& options, int columns, int& argc, char** argv)
{
    QByteArray input;
    if (std::find(options.pictures.begin(), options.pictures.end(), "-") != options.pictures.end()) {
        auto read = ReadStandardInput();
        if (const QString* problem = std::get_if<QString>(&read))
            Complain("standard input", *problem);
        else
            input = std::move(std::get<QByteArray>(read));
    }
    QGuiApplication app(argc, argv);
    RasterSurface cell;
    Glyphs glyphs;
    if (const auto failure = PrepareCell(options, cell, glyphs))
        return Report(*failure);
    if (const auto failure = MeasureGlyphs(options, cell, glyphs))
        return Report(*failure);
    if (const auto failure = PrepareOutputDir(options))
        return Report(*failure);

    // Decoders complain on standard error past Qt's handler; while the
    // workers decode, it is held back and our messages go to a copy.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    std::FILE* messages = saved >= 0 ? fdopen(saved, "w") : nullptr;
    const int sink = open("/dev/null", O_WRONLY);
    if (messages && sink >= 0) {
        dup2(sink, STDERR_FILENO);
        g_messages = messages;
    }
    if (sink >= 0)
        close(sink);
    const bool toTerminal = options.output.empty() && options.outputDir.empty() && isatty(STDOUT_FILENO);
    Progress progress(messages && isatty(saved) && !toTerminal ? messages : nullptr, options.pictures.size());

    bool failed = false;
    std::string collected; // for -o, written once at the end
    bool anyArt = false;
    {
        Batch batch(options, input, columns, glyphs);
        for (size_t i = 0; i < options.pictures.size(); ++i) {
            const std::string& name = options.pictures[i];
            const std::string subject = name == "-" ? "standard input" : name;
            progress.show(i);
            const Shrunk shrunk
                = name == "-" && input.isEmpty() ? Shrunk { {}, QStringLiteral("empty file") } : batch.take(i);
            std::optional<std::string> art;
            if (shrunk.error.isEmpty()) {
                RasterSurface resized(shrunk.image.width(), shrunk.image.height());
                resized.image() = shrunk.image;
                art = ArtOf(resized, glyphs, options, name);
            }
            if (!art) {
                progress.clear();
                Complain(subject, shrunk.error.isEmpty() ? QStringLiteral("gives no text") : shrunk.error);
                failed = true;
                continue;
            }
            anyArt = true;
            if (options.outputDir.empty())
                *art += Separator(options);
            if (!options.output.empty() && options.outputDir.empty()) {
                collected += *art;
            } else if (!Deliver(options, name, *art)) {
                progress.clear();
                failed = true;
            }
        }
        progress.clear();
    }
    if (anyArt && !options.output.empty() && !Deliver(options, options.output, collected))
        failed = true;

    if (g_messages != stderr) {
        std::fflush(g_messages);
        dup2(saved, STDERR_FILENO);
        std::fclose(g_messages);
        g_messages = stderr;
    } else if (saved >= 0) {
        close(saved);
    }
    return failed ? kExitBadInput : 0;
}

} // namespace

int main(int argc, char** argv)
{
    ParsedOptions parsed = ParseOptions(argc, argv);
    if (!parsed.error.empty())
        return UsageFailure(parsed.error);
    const Options& options = parsed.options;
    if (options.help) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s %s\n", kProgram, MOZARINA_VERSION);
        return 0;
    }
    // The terminal's width when the art goes to one and none was asked for.
    int columns = kDefaultColumns;
    if (options.columns)
        columns = *options.columns;
    else if (options.output.empty() && options.outputDir.empty())
        columns = std::clamp(TerminalColumns().value_or(kDefaultColumns), 1, 4096);
    // Needs no display: Qt's offscreen platform has fonts and draws into
    // memory.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(Quiet);
    return options.pictures.size() == 1 ? ConvertOne(options, columns, argc, argv)
                                        : ConvertMany(options, columns, argc, argv);
}

// mozarina-convert: prints the character art of a picture, made by the same
// engine, decoding and stretch copy as the desktop program.

#include "engine/conversion_engine.h"
#include "engine/picture_file.h"
#include "platform/cp932.h"
#include "platform/stretch_copy.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QSaveFile>
#include <QString>
#include <cerrno>
#include <charconv>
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
#include <unistd.h>
#include <variant>
#include <vector>

using namespace mozarina;

namespace {

constexpr char kProgram[] = "mozarina-convert";
constexpr int kExitBadInput = 1;
constexpr int kExitBadUsage = 2;

constexpr char kUsage[] = "Usage: mozarina-convert [options] PICTURE\n";
constexpr char kHelp[] = R"(Prints the character art of PICTURE (BMP, JPEG, GIF, ICO or PNG; "-" reads
standard input), made exactly as the desktop program makes it.

Options:
  -c, --columns N      width of the art in characters, 1..4096 (default 128)
  -s, --font-size PT   font size in points the glyphs are measured at,
                       1..72 (default 5)
  -o, --output FILE    write the art to FILE instead of standard output
      --encoding ENC   utf-8 (default) or cp932
      --crlf           join rows with CR LF and end without one, exactly the
                       text the desktop program copies to the clipboard;
                       otherwise every row ends in LF
  -h, --help           show this help and exit
      --version        show the version and exit

Exit status: 0 on success, 1 when the picture cannot be converted,
2 when the options are wrong.
)";

struct Options {
    int columns = kDefaultColumns;
    int fontSize = kDefaultFontSize;
    std::string output; // empty: standard output
    bool cp932 = false;
    bool crlf = false;
    std::string picture;
    bool help = false;
    bool version = false;
};

struct UsageError {
    std::string message;
};

std::optional<int> ParseInt(std::string_view text, int lo, int hi)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < lo || value > hi)
        return std::nullopt;
    return value;
}

// Options may come in any order around the one picture; "--" ends them.
// A value is the next argument or follows "=" (long) or the letter (short).
std::optional<UsageError> ParseOptions(int argc, char** argv, Options& options)
{
    bool onlyPictures = false;
    int pictures = 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (onlyPictures || arg == "-" || arg.empty() || arg[0] != '-') {
            options.picture = std::string(arg);
            ++pictures;
            continue;
        }
        if (arg == "--") {
            onlyPictures = true;
            continue;
        }
        std::string name;
        std::optional<std::string> inlineValue;
        if (arg.substr(0, 2) == "--") {
            const size_t eq = arg.find('=');
            name = std::string(arg.substr(0, eq));
            if (eq != std::string_view::npos)
                inlineValue = std::string(arg.substr(eq + 1));
        } else {
            name = std::string(arg.substr(0, 2));
            if (arg.size() > 2)
                inlineValue = std::string(arg.substr(2));
        }
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue)
                return inlineValue;
            if (i + 1 < argc)
                return std::string(argv[++i]);
            return std::nullopt;
        };
        auto flag = [&](bool& target) -> std::optional<UsageError> {
            if (inlineValue)
                return UsageError { "option " + name + " takes no value" };
            target = true;
            return std::nullopt;
        };
        std::optional<UsageError> problem;
        if (name == "-h" || name == "--help") {
            problem = flag(options.help);
        } else if (name == "--version") {
            problem = flag(options.version);
        } else if (name == "--crlf") {
            problem = flag(options.crlf);
        } else if (name == "-c" || name == "--columns" || name == "-s" || name == "--font-size") {
            const bool columns = name == "-c" || name == "--columns";
            const auto v = value();
            const auto n = v ? ParseInt(*v, 1, columns ? 4096 : 72) : std::nullopt;
            if (!n)
                return UsageError { "option " + name + " needs a whole number in " + (columns ? "1..4096" : "1..72")
                    + (v ? ", not \"" + *v + "\"" : "") };
            (columns ? options.columns : options.fontSize) = *n;
        } else if (name == "-o" || name == "--output") {
            const auto v = value();
            if (!v || v->empty())
                return UsageError { "option " + name + " needs a file name" };
            options.output = *v == "-" ? std::string() : *v;
        } else if (name == "--encoding") {
            const auto v = value();
            if (v == "utf-8" || v == "UTF-8" || v == "utf8")
                options.cp932 = false;
            else if (v == "cp932" || v == "CP932")
                options.cp932 = true;
            else
                return UsageError { "option --encoding needs utf-8 or cp932" + (v ? ", not \"" + *v + "\"" : "") };
        } else {
            return UsageError { "unknown option " + std::string(arg) };
        }
        if (problem)
            return problem;
    }
    if (options.help || options.version)
        return std::nullopt;
    if (pictures == 0)
        return UsageError { "no picture given" };
    if (pictures > 1)
        return UsageError { "only one picture at a time" };
    return std::nullopt;
}

void Complain(const std::string& subject, const QString& reason)
{
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, subject.c_str(), reason.toUtf8().constData());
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

// Standard input read whole; on failure the reason. The array is grown by
// hand, never beyond the limit and one piece: its own doubling would take
// up to twice the limit before the input is refused.
std::variant<QByteArray, QString> ReadStandardInput()
{
    constexpr qsizetype kPiece = 1 << 16;
    QByteArray bytes;
    for (;;) {
        if (bytes.capacity() - bytes.size() < kPiece)
            bytes.reserve(std::min<qsizetype>(2 * bytes.capacity() + kPiece, kMaxDecodedBytes + kPiece));
        const qsizetype before = bytes.size();
        const qsizetype room = std::min<qsizetype>(kPiece, bytes.capacity() - before);
        bytes.resize(before + room);
        const size_t n = std::fread(bytes.data() + before, 1, size_t(room), stdin);
        bytes.resize(before + qsizetype(n));
        if (bytes.size() > kMaxDecodedBytes)
            return QStringLiteral("picture too large (more than %1 MiB of file)").arg(kMaxDecodedBytes >> 20);
        if (n < size_t(room))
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

std::string Layout(std::string text, const Options& options)
{
    if (!options.crlf) {
        std::string lf;
        lf.reserve(text.size() + 1);
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                continue;
            lf += text[i];
        }
        lf += '\n';
        text = std::move(lf);
    }
    return options.cp932 ? Utf8ToCp932(text) : text;
}

int Convert(const Options& options, int& argc, char** argv)
{
    const std::string subject = options.picture == "-" ? "standard input" : options.picture;

    PictureRows picture;
    QByteArray bytes;
    if (options.picture == "-") {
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
        opened = options.picture == "-" ? picture.openBytes(bytes)
                                        : picture.openFile(QString::fromLocal8Bit(options.picture.c_str()));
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
        pipeline.emplace(picture, options.columns);
    } catch (const std::system_error& e) {
        Complain(subject,
            QStringLiteral("cannot be decoded (no thread to decode in: %1)").arg(QString::fromLocal8Bit(e.what())));
        return kExitBadInput;
    }
    QGuiApplication app(argc, argv);

    RasterSurface cell;
    SetFont(cell, kScanFace, options.fontSize);
    // The extent the glyph scan gives the cell.
    const auto [cellW, cellH] = CellExtent(cell.font());
    if (cellW <= 0 || cellH <= 0) {
        Complain(kScanFace,
            QStringLiteral("no usable font to measure the characters in (is QT_QPA_PLATFORM \"%1\" "
                           "without fonts?)")
                .arg(QGuiApplication::platformName()));
        return kExitBadInput;
    }
    const QSize size = ResizedSize(picture.width(), picture.height(), options.columns, cellW, cellH);
    if (size.height() <= 0) {
        const bool flat = RowCount(picture.width(), picture.height(), options.columns, cellW, cellH) == 0;
        Complain(subject,
            flat ? QStringLiteral("picture too flat: %1 x %2 pixels give no row at %3 columns")
                       .arg(picture.width())
                       .arg(picture.height())
                       .arg(options.columns)
                 : QStringLiteral("picture too tall: %1 x %2 pixels give more than %3 characters at %4 columns")
                       .arg(picture.width())
                       .arg(picture.height())
                       .arg(kMaxResizedPixels)
                       .arg(options.columns));
        return kExitBadInput;
    }
    RasterSurface resized(size.width(), size.height());
    pipeline->shrinkInto(resized);

    ConversionEngine engine;
    engine.ScanGlyphs(cell);
    engine.BuildGrayLookup();
    if (!pipeline->finish()) {
        Complain(subject, pipeline->error());
        return kExitBadInput;
    }
    const std::optional<std::string> text = engine.PictureToText(resized);
    if (!text) {
        Complain(subject, QStringLiteral("gives no text"));
        return kExitBadInput;
    }
    const std::string out = Layout(*text, options);

    if (options.output.empty()) {
        if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
            Complain("standard output", QString::fromLocal8Bit(std::strerror(errno)));
            return kExitBadInput;
        }
        return 0;
    }
    // Written beside the target and renamed over it, so a failure leaves
    // nothing half-written.
    QSaveFile file(QString::fromLocal8Bit(options.output.c_str()));
    if (!file.open(QIODevice::WriteOnly) || file.write(out.data(), qint64(out.size())) != qint64(out.size())
        || !file.commit()) {
        Complain(options.output, QStringLiteral("cannot be written (%1)").arg(file.errorString()));
        return kExitBadInput;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const auto problem = ParseOptions(argc, argv, options)) {
        std::fprintf(
            stderr, "%s: %s\n%sTry '%s --help' for more.\n", kProgram, problem->message.c_str(), kUsage, kProgram);
        return kExitBadUsage;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s %s\n", kProgram, MOZARINA_VERSION);
        return 0;
    }
    // Needs no display: Qt's offscreen platform has fonts and draws into
    // memory.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(Quiet);
    return Convert(options, argc, argv);
}

// mozarina-convert: prints the character art of a picture, made by the same
// engine, decoding and stretch copy as the desktop program.

#include "cli/art_output.h"
#include "cli/art_size.h"
#include "cli/destination.h"
#include "cli/options.h"
#include "cli/terminal.h"
#include "engine/conversion_engine.h"
#include "engine/glyph_cache.h"
#include "engine/glyph_set.h"
#include "engine/picture_conversion.h"
#include "engine/picture_file.h"
#include "platform/cp932.h"
#include "platform/fonts.h"
#include "platform/stretch_copy.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QString>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace mozarina;

namespace {

constexpr int kExitBadInput = 1;
constexpr int kExitBadUsage = 2;

void Complain(const std::string& subject, const QString& reason)
{
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, subject.c_str(), reason.toUtf8().constData());
    std::fflush(stderr);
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
    // While measuring: the GUI application (none when the desktop
    // program's glyphs were measured by an earlier run) and the cell.
    bool cached = false;
    std::optional<QGuiApplication> app;
    std::optional<RasterSurface> cell;
};

// The size in points, 1..72, whose cell in `family` is nearest to
// `cellHeight` pixels tall (the smaller of two as near). A cell grows about
// in step with the size, so only the sizes around the one 12 points'
// cell points to are measured.
int PointsForCell(const QString& family, double cellHeight)
{
    const int atTwelve = CellExtent(MakeFont(family, 12)).second;
    const int guess = atTwelve > 0 ? static_cast<int>(std::lround(12 * cellHeight / atTwelve)) : 12;
    int best = std::clamp(guess, 1, 72);
    double nearest = 1e9;
    for (int points = std::max(guess - 3, 1); points <= std::min(guess + 3, 72); ++points) {
        const double off = std::abs(CellExtent(MakeFont(family, points)).second - cellHeight);
        if (off < nearest) {
            nearest = off;
            best = points;
        }
    }
    return best;
}

// Takes the desktop program's glyphs from the cache, or else starts the
// GUI application, gives the cell its font and measures its extent. With
// `cellHeight` (a terminal's, in pixels) and no size given, the font size
// is the one whose cell is that tall.
std::optional<Failure> PrepareCell(
    Options& options, int& argc, char** argv, Glyphs& glyphs, std::optional<double> cellHeight)
{
    // A page names the face it is shown in, which only the fonts tell.
    if (!options.ownGlyphs() && options.format != ArtFormat::Html
        && TakeCachedGlyphs(glyphs.engine, options.fontSize)) {
        glyphs.cached = true;
        glyphs.cellW = glyphs.engine.CellW;
        glyphs.cellH = glyphs.engine.CellH;
        return std::nullopt;
    }
    glyphs.app.emplace(argc, argv);
    RasterSurface& cell = glyphs.cell.emplace();
    const QString family = options.font ? QString::fromStdString(*options.font) : QString(kScanFace);
    // Without any font the cell's extent below tells that there is none.
    if (options.font && !QFontDatabase::families().isEmpty() && !FontFamilyExists(family))
        return Failure { kExitBadUsage, {}, QStringLiteral("no font family \"%1\" is installed").arg(family) };
    if (cellHeight && !options.fontSizeGiven)
        options.fontSize = PointsForCell(family, *cellHeight);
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

std::optional<Failure> MeasureGlyphs(const Options& options, Glyphs& glyphs)
{
    const ToneMeasure measure = options.measure.value_or(ToneMeasure::White);
    // The characters the program picks itself are thinned to tones that
    // stand clear of each other; the user's are kept whole.
    // Shapes are told apart by more than their tone: `/` and `\` draw alike.
    auto thin = [&] {
        if (measure == ToneMeasure::Mean && !options.chars && options.matching() == Matching::Tone)
            KeepDistinctTones(glyphs.set, ToneSpread(glyphs.set.CellH));
    };
    if (!options.ownGlyphs()) {
        if (!glyphs.cached) {
            ScanAndKeepGlyphs(glyphs.engine, *glyphs.cell, options.fontSize);
            glyphs.engine.BuildGrayLookup();
        }
        if (options.ownArt()) {
            glyphs.set = EngineGlyphs(glyphs.engine, measure);
            thin();
        }
        return std::nullopt;
    }
    std::vector<std::string> candidates = options.chars ? *options.chars
        : options.ascii                                 ? AsciiCharacters()
                                                        : CodePageCharacters();
    if (options.symbols) {
        // The sets asked for, in a fixed order; --chars keeps only its own.
        std::vector<std::string> symbols;
        for (const auto& [bit, characters] :
            { std::pair(kSymbolsAscii, AsciiCharacters()), std::pair(kSymbolsKana, KanaCharacters()),
                std::pair(kSymbolsBlocks, BlockCharacters()), std::pair(kSymbolsBraille, BrailleCharacters()) })
            if (options.symbols & bit)
                for (const std::string& c : characters)
                    if (!options.chars || std::find(candidates.begin(), candidates.end(), c) != candidates.end())
                        symbols.push_back(c);
        candidates = std::move(symbols);
    }
    std::vector<std::string> undrawable;
    glyphs.set = MeasureGlyphs(*glyphs.cell, candidates, &undrawable, measure);
    thin();
    // A character the user named must be drawn; a set's symbol that no
    // font has is left out.
    if (options.chars && !options.symbols && !undrawable.empty())
        return Failure { kExitBadUsage, {},
            QStringLiteral("the font %1 cannot draw \"%2\"")
                .arg(glyphs.face, QString::fromStdString(undrawable.front())) };
    if (glyphs.set.Glyphs.empty())
        return Failure { kExitBadUsage, {},
            QStringLiteral("the font %1 can draw none of the characters").arg(glyphs.face) };
    return std::nullopt;
}

std::string Title(const std::string& picture)
{
    return picture == "-" ? std::string("standard input")
                          : QFileInfo(QString::fromLocal8Bit(picture.c_str())).fileName().toStdString();
}

ArtStyle StyleOf(const Options& options, const Glyphs& glyphs, std::string title)
{
    ArtStyle style;
    style.invert = options.invert.value_or(false);
    style.dither = options.dither;
    style.match = options.matching();
    style.normalize = options.normalize;
    style.gamma = options.gamma;
    style.colour = options.colour;
    style.fill = options.fill;
    style.format = options.format;
    style.crlf = options.crlf;
    style.cp932 = options.cp932;
    style.title = std::move(title);
    style.face = glyphs.face;
    style.askedFace = options.font ? QString::fromStdString(*options.font) : QString(kScanFace);
    style.points = options.fontSize;
    style.cellWidth = glyphs.cellW;
    style.lineHeight = glyphs.cellH;
    return style;
}

// Whether the pages of several pictures go into one stream, and so into one
// page.
bool OnePage(const Options& options)
{
    return options.format == ArtFormat::Html && options.pictures.size() > 1 && options.outputDir.empty();
}

// The bytes written for one shrunk picture (`text` the engine's, when the
// art is the desktop program's); nothing when it has no rows.
std::optional<std::string> ArtOf(const QImage& shrunk, std::optional<std::string> text, const Glyphs& glyphs,
    const Options& options, const std::string& picture)
{
    if (!options.ownArt()) {
        if (!text)
            text = glyphs.engine.PictureToText(shrunk);
        if (!text)
            return std::nullopt;
        return LayoutText(std::move(*text), options.crlf, options.cp932);
    }
    if (shrunk.width() <= 0 || shrunk.height() <= 0)
        return std::nullopt;
    ArtStyle style = StyleOf(options, glyphs, Title(picture));
    style.bare = OnePage(options);
    return WriteArt(shrunk, glyphs.set, style);
}

// What follows each picture's art when there are several: one empty line.
std::string Separator(const Options& options)
{
    if (options.format == ArtFormat::Html)
        return {};
    return options.crlf ? "\r\n\r\n" : "\n";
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

OpenedPicture OpenPicture(const std::string& name)
{
    return name == "-" ? OpenPictureStream(STDIN_FILENO) : OpenPictureFile(QString::fromLocal8Bit(name.c_str()));
}

ShrinkTo ShrinkOf(const Options& options)
{
    return options.matching() == Matching::Shape ? ShrinkTo::CellPixels : ShrinkTo::Cells;
}

// The box of the run and the cell its rows are counted in: the ratio given
// (or the terminal's), else the glyphs' cell.
SizeRequest RequestOf(const Options& options, int columns, double cellW, double cellH)
{
    SizeRequest request;
    if (options.columns || !options.rows)
        request.columns = columns;
    request.rows = options.rows;
    request.stretch = options.stretch;
    std::tie(request.cellW, request.cellH) = options.cellRatio.value_or(std::pair { cellW, cellH });
    return request;
}

// The size of a picture's art once the glyphs' cell is known; setCell keeps
// the desktop program's count when nothing else is asked for.
bool SetSize(PictureConversion& conversion, const Options& options, int columns, const Glyphs& glyphs)
{
    if (!options.ownSize())
        return conversion.setCell(glyphs.cellW, glyphs.cellH);
    return conversion.setSize(
        ArtSize(conversion.width(), conversion.height(), RequestOf(options, columns, glyphs.cellW, glyphs.cellH)),
        QSize(glyphs.cellW, glyphs.cellH));
}

int ConvertOne(Options& options, int columns, int& argc, char** argv, std::optional<double> terminalCellHeight)
{
    const std::string& name = options.pictures.front();
    const std::string subject = name == "-" ? "standard input" : name;

    OpenedPicture picture = OpenPicture(name);
    // The picture is decoded while the GUI application starts and the
    // glyphs are measured, once its width is known: at once unless it
    // depends on the glyphs' cell.
    int startColumns = columns;
    if (options.ownSize())
        startColumns = options.cellRatio && picture.ok()
            ? ArtSize(picture.uprightWidth(), picture.uprightHeight(), RequestOf(options, columns, 1, 1)).width()
            : 0;
    PictureConversion conversion(std::move(picture), startColumns, ShrinkOf(options));
    if (!conversion.ok()) {
        Complain(subject, conversion.error());
        return kExitBadInput;
    }
    Glyphs glyphs;
    if (const auto failure = PrepareCell(options, argc, argv, glyphs, terminalCellHeight))
        return Report(*failure);
    if (!SetSize(conversion, options, columns, glyphs)) {
        Complain(subject, conversion.error());
        return kExitBadInput;
    }
    if (const auto failure = MeasureGlyphs(options, glyphs))
        return Report(*failure);
    if (const auto failure = PrepareOutputDir(options))
        return Report(*failure);
    const QImage shrunk = conversion.finish();
    if (shrunk.isNull()) {
        Complain(subject, conversion.error());
        return kExitBadInput;
    }
    const std::optional<std::string> art = ArtOf(shrunk, std::nullopt, glyphs, options, name);
    if (!art) {
        Complain(subject, QStringLiteral("gives no text"));
        return kExitBadInput;
    }
    return Deliver(options, name, *art) ? 0 : kExitBadInput;
}

// Standard input can be read once only: it is opened before the batch
// starts and handed to the worker that converts it.
Conversion ShrinkPicture(
    const std::string& name, OpenedPicture& standardInput, const Options& options, int columns, const Glyphs& glyphs)
{
    OpenedPicture picture = name == "-" ? std::move(standardInput) : OpenPicture(name);
    if (!options.ownSize())
        return ConvertPicture(
            std::move(picture), columns, glyphs.cellW, glyphs.cellH, glyphs.engine, ShrinkOf(options));
    PictureConversion conversion(std::move(picture), 0, ShrinkOf(options));
    if (!SetSize(conversion, options, columns, glyphs))
        return { QImage(), std::string(), conversion.error() };
    QImage shrunk = conversion.finish();
    if (shrunk.isNull())
        return { QImage(), std::string(), conversion.error() };
    std::string text = options.ownArt() ? std::string() : glyphs.engine.PictureToText(shrunk).value_or(std::string());
    return { std::move(shrunk), std::move(text), QString() };
}

// The pictures of a batch, shrunk by workers across the processors and
// handed out in the order given; the workers keep only a few ahead of the
// writer, so that memory stays bounded however many pictures there are.
class Batch {
public:
    Batch(const Options& options, OpenedPicture& standardInput, int columns, const Glyphs& glyphs)
        : m_options(options)
        , m_standardInput(standardInput)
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

    Conversion take(size_t index)
    {
        std::unique_lock lock(m_mutex);
        if (m_workers.empty() && !m_results[index]) {
            lock.unlock();
            Conversion shrunk
                = ShrinkPicture(m_options.pictures[index], m_standardInput, m_options, m_columns, m_glyphs);
            m_taken = index + 1;
            return shrunk;
        }
        m_changed.wait(lock, [&] { return m_results[index].has_value(); });
        Conversion shrunk = std::move(*m_results[index]);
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
            Conversion shrunk
                = ShrinkPicture(m_options.pictures[index], m_standardInput, m_options, m_columns, m_glyphs);
            {
                std::lock_guard lock(m_mutex);
                m_results[index] = std::move(shrunk);
            }
            m_changed.notify_all();
        }
    }

    const Options& m_options;
    OpenedPicture& m_standardInput;
    const int m_columns;
    const Glyphs& m_glyphs;
    std::vector<std::optional<Conversion>> m_results;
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

int ConvertMany(Options& options, int columns, int& argc, char** argv, std::optional<double> terminalCellHeight)
{
    Glyphs glyphs;
    if (const auto failure = PrepareCell(options, argc, argv, glyphs, terminalCellHeight))
        return Report(*failure);
    if (const auto failure = MeasureGlyphs(options, glyphs))
        return Report(*failure);
    if (const auto failure = PrepareOutputDir(options))
        return Report(*failure);

    OpenedPicture standardInput;
    if (std::find(options.pictures.begin(), options.pictures.end(), "-") != options.pictures.end())
        standardInput = OpenPicture("-");
    const bool toTerminal = options.output.empty() && options.outputDir.empty() && isatty(STDOUT_FILENO);
    Progress progress(isatty(STDERR_FILENO) && !toTerminal ? stderr : nullptr, options.pictures.size());

    bool failed = false;
    std::string collected; // for -o, written once at the end
    const ArtStyle page = StyleOf(options, glyphs, std::to_string(options.pictures.size()) + " pictures");
    bool anyArt = false;
    {
        Batch batch(options, standardInput, columns, glyphs);
        for (size_t i = 0; i < options.pictures.size(); ++i) {
            const std::string& name = options.pictures[i];
            const std::string subject = name == "-" ? "standard input" : name;
            progress.show(i);
            Conversion converted = batch.take(i);
            std::optional<std::string> art;
            if (converted.ok())
                art = ArtOf(converted.shrunk, std::move(converted.text), glyphs, options, name);
            if (!art) {
                progress.clear();
                Complain(subject, converted.ok() ? QStringLiteral("gives no text") : converted.error);
                failed = true;
                continue;
            }
            if (OnePage(options) && !anyArt)
                *art = PageStart(page) + *art;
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
    if (anyArt && OnePage(options)) {
        if (options.output.empty())
            failed = !Deliver(options, {}, PageEnd(page)) || failed;
        else
            collected += PageEnd(page);
    }
    if (anyArt && !options.output.empty() && !Deliver(options, options.output, collected))
        failed = true;
    return failed ? kExitBadInput : 0;
}

// What art made for the terminal `window` takes unless the options say
// otherwise: the whole window but a row for the prompt, rows counted in the
// terminal's own cell, the glyphs of its likely font (ASCII only unless
// kana are asked for), light on dark unless it says its background is
// light. The terminal's cell height in pixels, when it tells it.
std::optional<double> SuitTerminal(Options& options, const TerminalWindow& window)
{
    if (!options.columns && !options.rows) {
        options.columns = std::clamp(window.columns > 0 ? window.columns : kDefaultColumns, 1, 4096);
        if (window.rows > 1)
            options.rows = std::min(window.rows - 1, 4096);
    } else if (!options.columns && window.columns > 0) {
        options.columns = std::min(window.columns, 4096); // --height alone: within the window's width too
    }
    const std::optional<std::pair<double, double>> cell = window.cell();
    if (!options.cellRatio)
        options.cellRatio = cell;
    if (!options.font)
        if (const QString family = MonospaceFamily(); !family.isEmpty())
            options.font = family.toStdString();
    if (!options.chars && !options.cp932)
        options.ascii = true;
    if (!options.invert)
        options.invert = TerminalBackgroundIsDark().value_or(true);
    if (cell)
        return cell->second;
    // A terminal that does not tell its cell most likely draws about this.
    if (!options.fontSizeGiven)
        options.fontSize = 12;
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    ParsedOptions parsed = ParseOptions(argc, argv);
    if (!parsed.error.empty())
        return UsageFailure(parsed.error);
    Options& options = parsed.options;
    if (options.help) {
        std::fputs(kUsage, stdout);
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s %s\n", kProgram, MOZARINA_VERSION);
        return 0;
    }
    // Art printed to a terminal is made for it.
    std::optional<double> terminalCellHeight;
    if (options.output.empty() && options.outputDir.empty() && options.format == ArtFormat::Text)
        if (const std::optional<TerminalWindow> terminal = OutputTerminal())
            terminalCellHeight = SuitTerminal(options, *terminal);
    if (!options.measure && (options.ownGlyphs() || options.format == ArtFormat::Html))
        options.measure = ToneMeasure::Mean;
    const int columns = options.columns.value_or(kDefaultColumns);
    // Needs no display: Qt's offscreen platform has fonts and draws into
    // memory.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(Quiet);
    return options.pictures.size() == 1 ? ConvertOne(options, columns, argc, argv, terminalCellHeight)
                                        : ConvertMany(options, columns, argc, argv, terminalCellHeight);
}

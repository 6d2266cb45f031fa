// mozarina-convert: prints the character art of a picture, made by the same
// engine, decoding and stretch copy as the desktop program.

#include "cli/art_output.h"
#include "cli/art_size.h"
#include "cli/batch.h"
#include "cli/destination.h"
#include "cli/names.h"
#include "cli/options.h"
#include "cli/terminal.h"
#include "engine/conversion_engine.h"
#include "engine/decoding/picture_bytes.h"
#include "engine/decoding/picture_file.h"
#include "engine/decoding/qt_readers.h"
#include "engine/glyph_cache.h"
#include "engine/glyph_set.h"
#include "engine/picture_conversion.h"
#include "platform/fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <optional>
#include <string>
#include <tuple>
#include <unistd.h>
#include <variant>
#include <vector>

using namespace mozarina;

#if defined(__SANITIZE_ADDRESS__)
// fontconfig loses a little of its configuration as it loads it, once a
// process; with no GUI application around that shows as a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so"; }
#endif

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
    GlyphSet set; // the desktop program's table, or what the options choose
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

// The characters the options ask for: the desktop program's table unless
// they choose their own.
GlyphCandidates CandidatesOf(const Options& options)
{
    if (!options.ownGlyphs())
        return CodeTableCandidates();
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
    return { std::move(candidates), false };
}

ToneMeasure MeasureOf(const Options& options) { return options.measure.value_or(ToneMeasure::White); }

// Takes the glyphs the options ask for from the cache, or else starts the
// GUI application, gives the cell its font and measures its extent. With
// `cellHeight` (a terminal's, in pixels) and no size given, the font size
// is the one whose cell is that tall, which only the fonts tell.
std::optional<Failure> PrepareCell(
    Options& options, int& argc, char** argv, Glyphs& glyphs, std::optional<double> cellHeight)
{
    if (!cellHeight || options.fontSizeGiven)
        if (std::optional<GlyphSet> cached = CachedGlyphs(
                options.font.value_or(kScanFace), options.fontSize, CandidatesOf(options), MeasureOf(options))) {
            glyphs.set = std::move(*cached);
            glyphs.cached = true;
            glyphs.face = QString::fromStdString(glyphs.set.Family);
            glyphs.cellW = glyphs.set.CellW;
            glyphs.cellH = glyphs.set.CellH;
            return std::nullopt;
        }
    glyphs.app.emplace(argc, argv);
    RasterSurface& cell = glyphs.cell.emplace();
    const QString family = options.font ? QString::fromStdString(*options.font) : QString(kScanFace);
    // Without any font the cell's extent below tells that there is none.
    if (options.font && !QFontDatabase::families().isEmpty() && !FontFamilyExists(family))
        return Failure { kExitBadUsage, {},
            QStringLiteral("no font family \"%1\" is installed").arg(QString::fromStdString(Shown(*options.font))) };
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
    const ToneMeasure measure = MeasureOf(options);
    // Any set is measured once for its face, size and candidates, and kept.
    const GlyphCandidates candidates = CandidatesOf(options);
    std::vector<std::string> undrawable;
    if (glyphs.cached) {
        if (!candidates.EveryCode)
            for (const std::string& c : candidates.Characters)
                if (!c.empty()
                    && std::none_of(glyphs.set.GlyphTable.begin(), glyphs.set.GlyphTable.end(),
                        [&](const Glyph& g) { return g.Text == c; }))
                    undrawable.push_back(c);
    } else {
        glyphs.set = MeasureGlyphs(*glyphs.cell, candidates, &undrawable, measure);
        CacheGlyphs(options.font.value_or(kScanFace), options.fontSize, glyphs.set, candidates);
    }
    // The characters the program picks itself are thinned to tones that
    // stand clear of each other; the user's are kept whole. Shapes are
    // told apart by more than their tone: `/` and `\` draw alike.
    if (measure == ToneMeasure::Mean && !options.chars && options.matching() == Matching::Tone)
        KeepSmoothRamp(glyphs.set, ToneSpread(glyphs.set.CellH));
    if (!options.ownGlyphs())
        return std::nullopt;
    // A character the user named must be drawn; a set's symbol that no
    // font has is left out.
    if (options.chars && !options.symbols && !undrawable.empty())
        return Failure { kExitBadUsage, {},
            QStringLiteral("the font %1 cannot draw \"%2\"")
                .arg(glyphs.face, QString::fromStdString(undrawable.front())) };
    if (glyphs.set.GlyphTable.empty())
        return Failure { kExitBadUsage, {},
            QStringLiteral("the font %1 can draw none of the characters").arg(glyphs.face) };
    return std::nullopt;
}

// The title of a page of one picture's art.
std::string Title(const std::string& picture)
{
    if (picture == "-")
        return "standard input";
    const std::string_view name = FileName(picture);
    return QString::fromUtf8(name.data(), qsizetype(name.size())).toStdString();
}

std::string OutputDirFile(const Options& options, const std::string& picture)
{
    return options.outputDir + "/" + std::string(BaseName(picture))
        + (options.style.format == ArtFormat::Html ? ".html" : ".txt");
}

// The names under -O, each picture's; a failure when two pictures would
// write over each other's art.
std::variant<std::vector<std::string>, Failure> OutputDirFiles(const Options& options)
{
    std::vector<std::string> targets;
    if (options.outputDir.empty())
        return targets;
    for (const std::string& picture : options.pictures) {
        std::string target = OutputDirFile(options, picture);
        if (std::find(targets.begin(), targets.end(), target) != targets.end())
            return Failure { kExitBadUsage, {},
                QStringLiteral("two pictures would both be written to %1").arg(QString::fromStdString(Shown(target))) };
        targets.push_back(std::move(target));
    }
    return targets;
}

std::optional<Failure> MakeOutputDir(const Options& options)
{
    std::error_code error;
    if (options.outputDir.empty() || std::filesystem::is_directory(options.outputDir, error))
        return std::nullopt;
    std::filesystem::create_directories(options.outputDir, error);
    if (error)
        return Failure { kExitBadInput, Shown(options.outputDir), QStringLiteral("cannot be made as a folder") };
    return std::nullopt;
}

// A picture by the command line's own bytes: opened by its name here and
// handed to the decoder as this process's descriptor, which any name
// survives.
OpenedPicture OpenNamed(const std::string& name)
{
    if (name == "-")
        return OpenPictureStream(STDIN_FILENO);
    const int fd = ::open(name.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        OpenedPicture failed;
        failed.error = errno == ENOENT          ? std::string("no such file")
            : errno == EACCES || errno == EPERM ? std::string("cannot be read (permission denied)")
                                                : CannotBeRead(errno);
        return failed;
    }
    OpenedPicture picture = OpenPictureFile("/proc/self/fd/" + std::to_string(fd));
    ::close(fd);
    return picture;
}

// The cell the pictures are shrunk for, in pixels.
struct Cell {
    int width = 0;
    int height = 0;
};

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
ShrinkTo ShrinkOf(const Options& options)
{
    return options.matching() == Matching::Shape ? ShrinkTo::CellPixels : ShrinkTo::Cells;
}

bool SetSize(PictureConversion& conversion, const Options& options, int columns, Cell cell)
{
    if (!options.ownSize())
        return conversion.setCell(cell.width, cell.height);
    const QSize size
        = ArtSize(conversion.width(), conversion.height(), RequestOf(options, columns, cell.width, cell.height));
    return conversion.setSize(size.width(), size.height(), cell.width, cell.height);
}

// The most bytes the art of `shrunk` can take in `style`: a character of
// up to four bytes (an entity in a page) and, where the colour changes,
// its escape or span.
std::int64_t ArtBytesAtMost(const Pixels& shrunk, const ArtStyle& style)
{
    const bool html = style.format == ArtFormat::Html;
    const int perCell = (html ? 6 : 4) + (style.colour == ColourMode::None ? 0 : html ? 35 : 19);
    return std::int64_t(shrunk.width()) * shrunk.height() * perCell + 8 * std::int64_t(shrunk.height()) + 64;
}

// Art up to this size is made by the worker beside the others; bigger art
// by the writer as it writes it, never held whole.
constexpr std::int64_t kArtAheadBytes = std::int64_t(8) << 20;

// One picture of the run: decoded from the start, shrunk once the cell is
// known and what it takes may be held, and its art made when it is small
// and the glyphs are ready.
Shrunk ShrinkPicture(
    const std::string& name, const Options& options, int columns, Cell cell, BatchTurn& turn, const Glyphs& glyphs)
{
    const ArtStyle& style = options.style;
    OpenedPicture picture = OpenNamed(name);
    // A picture decoded whole is held until it is shrunk, a turned one
    // shrunk twice over.
    const std::int64_t held = picture.ok() && picture.rows->heldRow(0)
        ? 4 * std::int64_t(picture.rows->width()) * picture.rows->height()
        : 0;
    const int copies = picture.orientation != 1 ? 2 : 1;
    // Decoded at once unless its width depends on the glyphs' cell.
    int startColumns = columns;
    if (options.ownSize())
        startColumns = options.cellRatio && picture.ok()
            ? ArtSize(picture.uprightWidth(), picture.uprightHeight(), RequestOf(options, columns, 1, 1)).width()
            : 0;
    PictureConversion conversion(std::move(picture), startColumns, ShrinkOf(options));
    if (!SetSize(conversion, options, columns, cell))
        return { Pixels(), std::nullopt, QString::fromStdString(conversion.error()) };
    const QSize size = options.ownSize()
        ? ArtSize(conversion.width(), conversion.height(), RequestOf(options, columns, cell.width, cell.height))
        : ResizedSize(conversion.width(), conversion.height(), columns, cell.width, cell.height);
    // With shape matching each cell is shrunk to its pixels.
    const std::int64_t cellPixels
        = ShrinkOf(options) == ShrinkTo::CellPixels ? std::int64_t(cell.width) * cell.height : 1;
    if (!turn.reserve(held + copies * 4 * cellPixels * size.width() * size.height()))
        return { Pixels(), std::nullopt, QStringLiteral("given up") };
    Pixels shrunk = conversion.finish();
    if (shrunk.isNull())
        return { Pixels(), std::nullopt, QString::fromStdString(conversion.error()) };
    const std::int64_t most = ArtBytesAtMost(shrunk, style);
    if (most > kArtAheadBytes || !turn.artReady() || !turn.reserve(most))
        return { std::move(shrunk), std::nullopt, QString() };
    std::string art;
    WriteArt(shrunk, glyphs.set, style, [&](std::string_view piece) { art += piece; });
    turn.release(most - std::int64_t(art.size()) + held + copies * 4 * std::int64_t(shrunk.width()) * shrunk.height());
    return { Pixels(), std::move(art), QString() };
}

// What follows each picture's art when there are several: one empty line.
std::string Separator(const Options& options)
{
    if (options.style.format == ArtFormat::Html)
        return {};
    return options.style.crlf ? "\r\n\r\n" : "\n";
}

int Convert(Options& options, int columns, int& argc, char** argv, std::optional<double> terminalCellHeight)
{
    auto targets = OutputDirFiles(options);
    if (const Failure* failure = std::get_if<Failure>(&targets))
        return Report(*failure);
    const std::vector<std::string>& folderTargets = std::get<std::vector<std::string>>(targets);
    if (const std::optional<std::string> clash = ClashOfNames(options, folderTargets))
        return UsageFailure(*clash);

    // The pictures are decoded while the glyphs are measured, and shrunk
    // as soon as they are; Qt's readers are used only once the GUI
    // application (when one is needed) is made.
    Glyphs glyphs;
    if (const auto failure = PrepareCell(options, argc, argv, glyphs, terminalCellHeight))
        return Report(*failure);
    const Cell cell { glyphs.cellW, glyphs.cellH };
    Batch batch(options.pictures.size(), [&](size_t index, BatchTurn& turn) {
        return ShrinkPicture(options.pictures[index], options, columns, cell, turn, glyphs);
    });
    if (const auto failure = MeasureGlyphs(options, glyphs))
        return Report(*failure);
    batch.setArtReady();
    if (const auto failure = MakeOutputDir(options))
        return Report(*failure);

    const size_t count = options.pictures.size();
    const bool html = options.style.format == ArtFormat::Html;
    // Several pages in one stream make one page.
    const bool onePage = html && count > 1 && options.outputDir.empty();
    std::optional<Destination> stream; // for every picture but under -O
    if (options.outputDir.empty())
        stream.emplace(
            options.output.empty() ? Destination::Kind::StandardOutput : Destination::Kind::Named, options.output);
    const std::string streamName = options.output.empty() ? "standard output" : Shown(options.output);
    const bool toTerminal = options.output.empty() && options.outputDir.empty() && isatty(STDOUT_FILENO);
    Progress progress(count > 1 && isatty(STDERR_FILENO) && !toTerminal ? stderr : nullptr, count);
    auto complain = [&](const std::string& subject, const QString& reason) {
        progress.clear();
        Complain(subject, reason);
    };
    PageFacts page { std::to_string(count) + " pictures", glyphs.face,
        options.font ? QString::fromStdString(*options.font) : QString(kScanFace), options.fontSize, glyphs.cellW,
        glyphs.cellH };

    bool failed = false;
    bool anyArt = false;
    for (size_t i = 0; i < count; ++i) {
        const std::string& name = options.pictures[i];
        progress.show(i);
        Shrunk shrunk = batch.take(i);
        if (!shrunk.error.isEmpty()) {
            batch.written(i);
            complain(Subject(name), shrunk.error);
            failed = true;
            continue;
        }
        std::optional<Destination> own;
        if (!options.outputDir.empty())
            own.emplace(Destination::Kind::InFolder, folderTargets[i]);
        Destination& out = own ? *own : *stream;
        if (html && !onePage) {
            page.title = Title(name);
            out.write(PageStart(options.style, page));
        } else if (onePage && !anyArt) {
            out.write(PageStart(options.style, page));
        }
        if (shrunk.art)
            out.write(*shrunk.art);
        else
            WriteArt(shrunk.image, glyphs.set, options.style, [&](std::string_view piece) { out.write(piece); });
        if (html && !onePage)
            out.write(PageEnd());
        if (count > 1 && !own)
            out.write(Separator(options));
        anyArt = true;
        shrunk = Shrunk();
        batch.written(i);
        if (const std::optional<QString> problem = own ? own->finish() : out.flush()) {
            complain(own ? Shown(folderTargets[i]) : streamName, *problem);
            failed = true;
        }
    }
    progress.clear();
    if (stream) {
        if (onePage && anyArt)
            stream->write(PageEnd());
        if (const std::optional<QString> problem = stream->finish()) {
            Complain(streamName, *problem);
            failed = true;
        }
    }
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
        if (std::string family = MonospaceFamily(); !family.empty())
            options.font = std::move(family);
    if (!options.chars && !options.style.cp932)
        options.ascii = true;
    if (!options.style.invert)
        options.style.invert = TerminalBackgroundIsDark().value_or(true);
    // As a terminal's peers do: a dim picture still spans every tone.
    if (!options.style.normalize)
        options.style.normalize = true;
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
    if (options.output.empty() && options.outputDir.empty() && options.style.format == ArtFormat::Text)
        if (const std::optional<TerminalWindow> terminal = OutputTerminal())
            terminalCellHeight = SuitTerminal(options, *terminal);
    if (!options.measure && (options.ownGlyphs() || options.style.format == ArtFormat::Html))
        options.measure = ToneMeasure::Mean;
    // Tones as they are seen go with the eye's weights of the colours.
    options.style.luma = options.measure == ToneMeasure::Mean;
    options.style.smoothFlats = options.measure == ToneMeasure::Mean && !options.chars;
    options.style.match = options.matching();
    const int columns = options.columns.value_or(kDefaultColumns);
    // Needs no display: Qt's offscreen platform has fonts and draws into
    // memory.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(Quiet);
    SetForeignDecoder(DecodeWithQt);
    // Blocks of a MiB and more straight from the system and back to it when
    // freed: the decoders' threads come and go with each picture, and the
    // allocator's own threshold would otherwise rise after the first big
    // block and keep what each thread freed, growing with every picture.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    return Convert(options, columns, argc, argv, terminalCellHeight);
}

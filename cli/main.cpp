// mozarina-convert: prints the character art of a picture, made by the same
// engine, decoding and stretch copy as the desktop program.

#include "cli/art_output.h"
#include "cli/art_size.h"
#include "cli/batch.h"
#include "cli/destination.h"
#include "cli/names.h"
#include "cli/options.h"
#include "cli/qt_services.h"
#include "cli/terminal.h"
#include "engine/decoding/foreign_decoder.h"
#include "engine/decoding/picture_bytes.h"
#include "engine/decoding/picture_file.h"
#include "engine/glyph_cache.h"
#include "engine/glyph_measuring.h"
#include "engine/glyph_set.h"
#include "engine/picture_conversion.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

using namespace mozarina;

#if defined(__SANITIZE_ADDRESS__)
// fontconfig loses a little of its configuration as it loads it, once a
// process; with no GUI application around that shows as a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so"; }
// Quietly: only a run that loads fontconfig uses the suppression, and a
// line about it would make its messages differ from a cached run's.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace {

constexpr int kExitBadInput = 1;
constexpr int kExitBadUsage = 2;

void Complain(const std::string& subject, const std::string& reason)
{
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, subject.c_str(), reason.c_str());
    std::fflush(stderr);
}

// A failure that ends the run: wrong options (status 2, with the usage) or
// a picture or font that cannot be used (status 1, one line).
struct Failure {
    int Status = kExitBadInput;
    std::string Subject;
    std::string Reason;
};

int Report(const Failure& failure)
{
    if (failure.Status == kExitBadUsage)
        return UsageFailure(failure.Reason);
    Complain(failure.Subject, failure.Reason);
    return failure.Status;
}

// The Qt module, for a run that measures glyphs.
std::variant<const QtServices*, Failure> Services()
{
    QtServicesFailure failure;
    if (const QtServices* services = LoadQtServices(failure))
        return services;
    return Failure { kExitBadInput, failure.Path, failure.Reason };
}

// BMP and ICO through Qt's readers in the module, loaded by the first
// picture that needs it.
ForeignPicture DecodeInQtModule(const PictureBytes& bytes, PictureKind kind, int image, std::int64_t held)
{
    QtServicesFailure failure;
    if (const QtServices* qt = LoadQtServices(failure))
        return qt->DecodeForeign(bytes, kind, image, held);
    return { Pixels(), "cannot be decoded without Qt's readers (" + failure.Path + ": " + failure.Reason + ")" };
}

// The glyphs every picture of the run is made with.
struct Glyphs {
    GlyphSet Set; // the desktop program's table, or what the options choose
    std::string Face; // the family they are drawn in
    bool Cached = false;
    // The Qt module's measuring, when they are not cached.
    const GlyphMeasuring* Measuring = nullptr;
};

// The characters the options ask for: the desktop program's table unless
// they choose their own.
GlyphCandidates CandidatesOf(const Options& options)
{
    if (!options.OwnGlyphs())
        return CodeTableCandidates();
    std::vector<std::string> candidates = options.Chars ? *options.Chars
        : options.Ascii                                 ? AsciiCharacters()
                                                        : CodePageCharacters();
    if (options.Symbols) {
        // The sets asked for, in a fixed order; --chars keeps only its own.
        std::vector<std::string> symbols;
        for (const auto& [bit, characters] :
            { std::pair(kSymbolsAscii, AsciiCharacters()), std::pair(kSymbolsKana, KanaCharacters()),
                std::pair(kSymbolsBlocks, BlockCharacters()), std::pair(kSymbolsBraille, BrailleCharacters()) })
            if (options.Symbols & bit)
                for (const std::string& c : characters)
                    if (!options.Chars || std::find(candidates.begin(), candidates.end(), c) != candidates.end())
                        symbols.push_back(c);
        candidates = std::move(symbols);
    }
    return { std::move(candidates), false };
}

ToneMeasure MeasureOf(const Options& options) { return options.Measure.value_or(ToneMeasure::White); }

// The size in points, 1..72, whose cell in `family` is nearest to
// `cellHeight` pixels tall (the smaller of two as near). A cell grows about
// in step with the size, so only the sizes around the one 12 points'
// cell points to are measured.
int PointsForCell(const GlyphMeasuring& measuring, const std::string& family, double cellHeight)
{
    auto height = [&](int points) { return measuring.CellExtent(family.c_str(), float(points)).Height; };
    const int atTwelve = height(12);
    const int guess = atTwelve > 0 ? static_cast<int>(std::lround(12 * cellHeight / atTwelve)) : 12;
    int best = std::clamp(guess, 1, 72);
    double nearest = 1e9;
    for (int points = std::max(guess - 3, 1); points <= std::min(guess + 3, 72); ++points) {
        const double off = std::abs(height(points) - cellHeight);
        if (off < nearest) {
            nearest = off;
            best = points;
        }
    }
    return best;
}

// Takes the glyphs the options ask for from the cache, or else has the Qt
// module find the cell they are to be measured in. With `cellHeight` (a
// terminal's, in pixels) and no size given, the font size is the one whose
// cell is that tall, which only the fonts tell.
std::optional<Failure> PrepareCell(Options& options, Glyphs& glyphs, std::optional<double> cellHeight)
{
    const std::string family = options.Font.value_or(kScanFace);
    if (!cellHeight || options.FontSizeGiven)
        if (std::optional<GlyphSet> cached
            = CachedGlyphs(family, options.FontSize, CandidatesOf(options), MeasureOf(options))) {
            glyphs.Set = std::move(*cached);
            glyphs.Face = glyphs.Set.Family;
            glyphs.Cached = true;
            return std::nullopt;
        }
    auto services = Services();
    if (Failure* failure = std::get_if<Failure>(&services))
        return std::move(*failure);
    const GlyphMeasuring& measuring = *(glyphs.Measuring = &std::get<const QtServices*>(services)->Glyphs);
    if (cellHeight && !options.FontSizeGiven)
        options.FontSize = PointsForCell(measuring, family, *cellHeight);
    const CellSize cell = measuring.CellExtent(family.c_str(), float(options.FontSize));
    if (cell.Width <= 0 || cell.Height <= 0)
        return Failure { kExitBadInput, family,
            std::string("no usable font to measure the characters in (is QT_QPA_PLATFORM \"") + measuring.PlatformName()
                + "\" without fonts?)" };
    if (options.Font && !measuring.FamilyExists(family.c_str()))
        return Failure { kExitBadUsage, {}, "no font family \"" + Shown(family) + "\" is installed" };
    glyphs.Set.CellW = cell.Width;
    glyphs.Set.CellH = cell.Height;
    return std::nullopt;
}

std::optional<Failure> MeasureGlyphs(const Options& options, Glyphs& glyphs)
{
    const ToneMeasure measure = MeasureOf(options);
    // Any set is measured once for its face, size and candidates, and kept.
    const std::string family = options.Font.value_or(kScanFace);
    const GlyphCandidates candidates = CandidatesOf(options);
    std::vector<std::string> undrawable;
    if (glyphs.Cached) {
        if (!candidates.EveryCode)
            for (const std::string& c : candidates.Characters)
                if (!c.empty()
                    && std::none_of(glyphs.Set.GlyphTable.begin(), glyphs.Set.GlyphTable.end(),
                        [&](const Glyph& g) { return g.Text == c; }))
                    undrawable.push_back(c);
    } else {
        MeasuredGlyphs measured
            = glyphs.Measuring->MeasureCandidates({ family, float(options.FontSize), candidates, measure });
        glyphs.Set = std::move(measured.Set);
        glyphs.Face = glyphs.Set.Family;
        undrawable = std::move(measured.Undrawable);
        CacheGlyphs(family, options.FontSize, glyphs.Set, candidates);
    }
    // The characters the program picks itself are thinned to tones that
    // stand clear of each other; the user's are kept whole. Shapes are
    // told apart by more than their tone: `/` and `\` draw alike.
    if (measure == ToneMeasure::Mean && !options.Chars && options.ChosenMatching() == Matching::Tone)
        KeepSmoothRamp(glyphs.Set, ToneSpread(glyphs.Set.CellH));
    if (!options.OwnGlyphs())
        return std::nullopt;
    // A character the user named must be drawn; a set's symbol that no
    // font has is left out.
    if (options.Chars && !options.Symbols && !undrawable.empty())
        return Failure { kExitBadUsage, {}, "the font " + glyphs.Face + " cannot draw \"" + undrawable.front() + "\"" };
    if (glyphs.Set.GlyphTable.empty())
        return Failure { kExitBadUsage, {}, "the font " + glyphs.Face + " can draw none of the characters" };
    return std::nullopt;
}

// The title of a page of one picture's art.
std::string Title(const std::string& picture)
{
    if (picture == "-")
        return "standard input";
    return AsText(FileName(picture));
}

std::string OutputDirFile(const Options& options, const std::string& picture)
{
    return options.OutputDir + "/" + std::string(BaseName(picture))
        + (options.Style.Format == ArtFormat::Html ? ".html" : ".txt");
}

// The names under -O, each picture's; a failure when two pictures would
// write over each other's art.
std::variant<std::vector<std::string>, Failure> OutputDirFiles(const Options& options)
{
    std::vector<std::string> targets;
    if (options.OutputDir.empty())
        return targets;
    for (const std::string& picture : options.pictures) {
        std::string target = OutputDirFile(options, picture);
        if (std::find(targets.begin(), targets.end(), target) != targets.end())
            return Failure { kExitBadUsage, {}, "two pictures would both be written to " + Shown(target) };
        targets.push_back(std::move(target));
    }
    return targets;
}

std::optional<Failure> MakeOutputDir(const Options& options)
{
    std::error_code error;
    if (options.OutputDir.empty() || std::filesystem::is_directory(options.OutputDir, error))
        return std::nullopt;
    std::filesystem::create_directories(options.OutputDir, error);
    if (error)
        return Failure { kExitBadInput, Shown(options.OutputDir), "cannot be made as a folder" };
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
        failed.Error = errno == ENOENT          ? std::string("no such file")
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
    int Width = 0;
    int Height = 0;
};

// The box of the run and the cell its rows are counted in: the ratio given
// (or the terminal's), else the glyphs' cell.
SizeRequest RequestOf(const Options& options, int columns, double cellW, double cellH)
{
    SizeRequest request;
    if (options.Columns || !options.Rows)
        request.Columns = columns;
    request.Rows = options.Rows;
    request.Stretch = options.Stretch;
    std::tie(request.CellW, request.CellH) = options.CellRatio.value_or(std::pair { cellW, cellH });
    return request;
}

// The size of a picture's art once the glyphs' cell is known; setCell keeps
// the desktop program's count when nothing else is asked for.
ShrinkTo ShrinkOf(const Options& options)
{
    return options.ChosenMatching() == Matching::Shape ? ShrinkTo::CellPixels : ShrinkTo::Cells;
}

bool SetSize(PictureConversion& conversion, const Options& options, int columns, Cell cell)
{
    if (!options.OwnSize())
        return conversion.SetCell(cell.Width, cell.Height);
    const CharCount size
        = ArtSize(conversion.Width(), conversion.Height(), RequestOf(options, columns, cell.Width, cell.Height));
    return conversion.SetSize(size.Columns, size.Rows, cell.Width, cell.Height);
}

// The bytes a picture's pixels take.
std::int64_t BytesOf(const Pixels& pixels) { return std::int64_t(sizeof(Argb)) * pixels.Stride() * pixels.Height(); }

// The most bytes the art of `shrunk` can take in `style`: a character of
// up to four bytes (an entity in a page) and, where the colour changes,
// its escape or span.
std::int64_t ArtBytesAtMost(const Pixels& shrunk, const ArtStyle& style)
{
    const bool html = style.Format == ArtFormat::Html;
    const int perCell = (html ? 6 : 4) + (style.Colour == ColourMode::None ? 0 : html ? 35 : 19);
    return std::int64_t(shrunk.Width()) * shrunk.Height() * perCell + 8 * std::int64_t(shrunk.Height()) + 64;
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
    const ArtStyle& style = options.Style;
    OpenedPicture picture = OpenNamed(name);
    // A picture decoded whole is held until it is shrunk, a turned one
    // shrunk twice over.
    const std::int64_t held = picture.Ok() && picture.Rows->HeldRow(0)
        ? 4 * std::int64_t(picture.Rows->Width()) * picture.Rows->Height()
        : 0;
    const int copies = picture.Orientation != 1 ? 2 : 1;
    // Decoded at once unless its width depends on the glyphs' cell.
    int startColumns = columns;
    if (options.OwnSize())
        startColumns = options.CellRatio && picture.Ok()
            ? ArtSize(picture.UprightWidth(), picture.UprightHeight(), RequestOf(options, columns, 1, 1)).Columns
            : 0;
    PictureConversion conversion(std::move(picture), startColumns, ShrinkOf(options));
    if (!SetSize(conversion, options, columns, cell))
        return { Pixels(), std::nullopt, conversion.Error() };
    // The size setCell or setSize gave it (RowCount of the columns alone,
    // when no other size is asked for).
    const CharCount size
        = ArtSize(conversion.Width(), conversion.Height(), RequestOf(options, columns, cell.Width, cell.Height));
    // With shape matching each cell is shrunk to its pixels.
    const std::int64_t cellPixels
        = ShrinkOf(options) == ShrinkTo::CellPixels ? std::int64_t(cell.Width) * cell.Height : 1;
    if (!turn.Reserve(held + copies * 4 * cellPixels * size.Columns * size.Rows))
        return { Pixels(), std::nullopt, "given up" };
    Pixels shrunk = conversion.Finish();
    if (shrunk.IsNull())
        return { Pixels(), std::nullopt, conversion.Error() };
    const std::int64_t most = ArtBytesAtMost(shrunk, style);
    if (most > kArtAheadBytes || !turn.ArtReady() || !turn.Reserve(most))
        return { std::move(shrunk), std::nullopt, {} };
    std::string art;
    WriteArt(shrunk, glyphs.Set, style, [&](std::string_view piece) { art += piece; });
    turn.Release(most - std::int64_t(art.size()) + held + copies * BytesOf(shrunk));
    return { Pixels(), std::move(art), {} };
}

// What follows each picture's art when there are several: one empty line.
std::string Separator(const Options& options)
{
    if (options.Style.Format == ArtFormat::Html)
        return {};
    return options.Style.Crlf ? "\r\n\r\n" : "\n";
}

int Convert(Options& options, int columns, std::optional<double> terminalCellHeight)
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
    if (const auto failure = PrepareCell(options, glyphs, terminalCellHeight))
        return Report(*failure);
    const Cell cell { glyphs.Set.CellW, glyphs.Set.CellH };
    Batch batch(options.pictures.size(), [&](size_t index, BatchTurn& turn) {
        return ShrinkPicture(options.pictures[index], options, columns, cell, turn, glyphs);
    });
    if (const auto failure = MeasureGlyphs(options, glyphs))
        return Report(*failure);
    batch.SetArtReady();
    if (const auto failure = MakeOutputDir(options))
        return Report(*failure);

    const size_t count = options.pictures.size();
    const bool html = options.Style.Format == ArtFormat::Html;
    // Several pages in one stream make one page.
    const bool onePage = html && count > 1 && options.OutputDir.empty();
    std::optional<Destination> stream; // for every picture but under -O
    if (options.OutputDir.empty())
        stream.emplace(
            options.Output.empty() ? Destination::Kind::StandardOutput : Destination::Kind::Named, options.Output);
    const std::string streamName = options.Output.empty() ? "standard output" : Shown(options.Output);
    const bool toTerminal = options.Output.empty() && options.OutputDir.empty() && isatty(STDOUT_FILENO);
    Progress progress(count > 1 && isatty(STDERR_FILENO) && !toTerminal ? stderr : nullptr, count);
    auto complain = [&](const std::string& subject, const std::string& reason) {
        progress.Clear();
        Complain(subject, reason);
    };
    PageFacts page { std::to_string(count) + " pictures", glyphs.Face, options.Font.value_or(kScanFace),
        options.FontSize, glyphs.Set.CellW, glyphs.Set.CellH };

    bool failed = false;
    bool anyArt = false;
    for (size_t i = 0; i < count; ++i) {
        const std::string& name = options.pictures[i];
        progress.Show(i);
        Shrunk shrunk = batch.Take(i);
        if (!shrunk.Error.empty()) {
            batch.Written(i);
            complain(Subject(name), shrunk.Error);
            failed = true;
            continue;
        }
        std::optional<Destination> own;
        if (!options.OutputDir.empty())
            own.emplace(Destination::Kind::InFolder, folderTargets[i]);
        Destination& out = own ? *own : *stream;
        if (html && !onePage) {
            page.Title = Title(name);
            out.Write(PageStart(options.Style, page));
        } else if (onePage && !anyArt) {
            out.Write(PageStart(options.Style, page));
        }
        if (shrunk.Art)
            out.Write(*shrunk.Art);
        else
            WriteArt(shrunk.Image, glyphs.Set, options.Style, [&](std::string_view piece) { out.Write(piece); });
        if (html && !onePage)
            out.Write(PageEnd());
        if (count > 1 && !own)
            out.Write(Separator(options));
        anyArt = true;
        shrunk = Shrunk();
        batch.Written(i);
        if (const std::optional<std::string> problem = own ? own->Finish() : out.Flush()) {
            complain(own ? Shown(folderTargets[i]) : streamName, *problem);
            failed = true;
        }
    }
    progress.Clear();
    if (stream) {
        if (onePage && anyArt)
            stream->Write(PageEnd());
        if (const std::optional<std::string> problem = stream->Finish()) {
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
    if (!options.Columns && !options.Rows) {
        options.Columns = std::clamp(window.Columns > 0 ? window.Columns : kDefaultColumns, 1, 4096);
        if (window.Rows > 1)
            options.Rows = std::min(window.Rows - 1, 4096);
    } else if (!options.Columns && window.Columns > 0) {
        options.Columns = std::min(window.Columns, 4096); // --height alone: within the window's width too
    }
    const std::optional<std::pair<double, double>> cell = window.Cell();
    if (!options.CellRatio)
        options.CellRatio = cell;
    if (!options.Font)
        if (std::string family = MonospaceFamily(); !family.empty())
            options.Font = std::move(family);
    if (!options.Chars && !options.Style.Cp932)
        options.Ascii = true;
    if (!options.Style.Invert)
        options.Style.Invert = TerminalBackgroundIsDark().value_or(true);
    if (cell)
        return cell->second;
    // A terminal that does not tell its cell most likely draws about this.
    if (!options.FontSizeGiven)
        options.FontSize = 12;
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    ParsedOptions parsed = ParseOptions(argc, argv);
    if (!parsed.Error.empty())
        return UsageFailure(parsed.Error);
    Options& options = parsed.Values;
    if (options.Help) {
        std::fputs(kUsage, stdout);
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    if (options.Version) {
        std::printf("%s %s\n", kProgram, MOZARINA_VERSION);
        return 0;
    }
    // Art printed to a terminal is made for it.
    std::optional<double> terminalCellHeight;
    if (options.Output.empty() && options.OutputDir.empty() && options.Style.Format == ArtFormat::Text)
        if (const std::optional<TerminalWindow> terminal = OutputTerminal())
            terminalCellHeight = SuitTerminal(options, *terminal);
    if (!options.Measure && (options.OwnGlyphs() || options.Style.Format == ArtFormat::Html))
        options.Measure = ToneMeasure::Mean;
    // Tones as they are seen go with the eye's weights of the colours.
    options.Style.Luma = options.Measure == ToneMeasure::Mean;
    options.Style.SmoothFlats = options.Measure == ToneMeasure::Mean && !options.Chars;
    options.Style.Match = options.ChosenMatching();
    const int columns = options.Columns.value_or(kDefaultColumns);
    // Blocks of a MiB and more straight from the system and back to it when
    // freed: the decoders' threads come and go with each picture, and the
    // allocator's own threshold would otherwise rise after the first big
    // block and keep what each thread freed, growing with every picture.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Smaller blocks freed by a thread stay with its heap: handing each
    // back costs every processor of the process a flush of its address
    // cache, a sixth of the time of shape matching on four of them.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    SetForeignDecoder(DecodeInQtModule);
    return Convert(options, columns, terminalCellHeight);
}

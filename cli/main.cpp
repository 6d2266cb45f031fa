// mozarina-convert: prints the character art of a picture, made by the same
// engine, decoding and stretch copy as the desktop program.

#include "engine/conversion_engine.h"
#include "engine/glyph_cache.h"
#include "engine/picture_conversion.h"
#include "engine/picture_file.h"
#include "platform/cp932.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QSaveFile>
#include <QString>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unistd.h>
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

    OpenedPicture picture;
    {
        StderrHeldBack quiet;
        picture = options.picture == "-" ? OpenPictureStream(STDIN_FILENO)
                                         : OpenPictureFile(QString::fromLocal8Bit(options.picture.c_str()));
    }
    // The picture is decoded while the GUI application starts and the
    // glyphs are measured; it is shrunk as soon as the cell's size tells
    // the art's height.
    PictureConversion conversion(std::move(picture), options.columns);
    if (!conversion.ok()) {
        Complain(subject, conversion.error());
        return kExitBadInput;
    }
    // The glyphs measured by an earlier run need no GUI application.
    ConversionEngine engine;
    std::optional<QGuiApplication> app;
    std::optional<RasterSurface> cell;
    const bool cached = TakeCachedGlyphs(engine, options.fontSize);
    if (!cached) {
        app.emplace(argc, argv);
        cell.emplace();
        SetFont(*cell, kScanFace, options.fontSize);
        // The extent the glyph scan gives the cell.
        std::tie(engine.CellW, engine.CellH) = CellExtent(cell->font());
        if (!engine.usable()) {
            Complain(kScanFace,
                QStringLiteral("no usable font to measure the characters in (is QT_QPA_PLATFORM \"%1\" "
                               "without fonts?)")
                    .arg(QGuiApplication::platformName()));
            return kExitBadInput;
        }
    }
    if (!conversion.setCell(engine.CellW, engine.CellH)) {
        Complain(subject, conversion.error());
        return kExitBadInput;
    }
    if (!cached) {
        ScanAndKeepGlyphs(engine, *cell, options.fontSize);
        engine.BuildGrayLookup();
    }
    const QImage shrunk = conversion.finish();
    if (shrunk.isNull()) {
        Complain(subject, conversion.error());
        return kExitBadInput;
    }
    const std::optional<std::string> text = engine.PictureToText(shrunk);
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

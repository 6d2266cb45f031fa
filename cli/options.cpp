#include "options.h"

#include "platform/cp932.h"

#include <QString>
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cwchar>
#include <locale.h>
#include <string_view>
#include <variant>

namespace mozarina {

const char kUsage[] = "Usage: mozarina-convert [options] PICTURE...\n";
const char kHelp[] = R"(Prints the character art of each PICTURE (BMP, JPEG, GIF, ICO or PNG; "-" reads
standard input), made exactly as the desktop program makes it unless the
options below ask for otherwise. Several pictures are converted at once and
printed in the order given, each followed by an empty line.

Options:
  -c, --columns N      width of the art in characters, 1..4096 (default: the
                       terminal's width when printing to one, else 128)
  -s, --font-size PT   font size in points the glyphs are measured at,
                       1..72 (default 5)
  -o, --output FILE    write the art to FILE instead of standard output
  -O, --output-dir DIR write each picture's art to DIR/NAME.txt (.html)
      --encoding ENC   utf-8 (default) or cp932
      --crlf           join rows with CR LF and end without one, exactly the
                       text the desktop program copies to the clipboard;
                       otherwise every row ends in LF
      --invert         light characters on a dark background
      --font FAMILY    measure the glyphs in the installed font FAMILY
      --chars STRING   choose only among the characters of STRING
      --ascii          choose only among the ASCII characters 32..126
      --dither         spread each cell's error over its neighbours
      --colour MODE    none (default), 256 or truecolor: ANSI colours
      --format FORMAT  text (default) or html
  -h, --help           show this help and exit
  -V, --version        show the version and exit

Exit status: 0 on success, 1 when a picture cannot be converted,
2 when the options are wrong.
)";

int UsageFailure(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n%sTry '%s --help' for more.\n", kProgram, message.c_str(), kUsage, kProgram);
    return 2;
}

std::optional<int> ParseInt(std::string_view text, int lo, int hi)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < lo || value > hi)
        return std::nullopt;
    return value;
}

namespace {

// How many terminal cells a character takes, by the C library's UTF-8
// tables whatever the user's locale.
int CellsOf(char32_t c)
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    if (!utf8)
        return c >= 0x20 && c != 0x7F ? 1 : -1;
    const locale_t previous = uselocale(utf8);
    const int cells = wcwidth(static_cast<wchar_t>(c));
    uselocale(previous);
    return cells;
}

// The characters of --chars, each one cell wide, or why they cannot be.
std::variant<std::vector<std::string>, std::string> SplitCharacters(const std::string& text)
{
    if (!IsValidUtf8(text))
        return std::string("option --chars needs UTF-8 text");
    std::vector<std::string> characters;
    const QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
    for (const uint point : s.toUcs4()) {
        const std::string c = QString::fromUcs4(reinterpret_cast<const char32_t*>(&point), 1).toStdString();
        if (CellsOf(char32_t(point)) != 1)
            return "option --chars takes only characters one cell wide, not \"" + c + "\""
                + (point < 0x20 || (point >= 0x7F && point < 0xA0) ? " (a control code)" : "");
        characters.push_back(c);
    }
    if (characters.empty())
        return std::string("option --chars needs at least one character");
    return characters;
}

} // namespace

// Options may come in any order around the pictures; "--" ends them.
// A value is the next argument or follows "=" (long) or the letter (short).
ParsedOptions ParseOptions(int argc, const char* const* argv)
{
    ParsedOptions parsed;
    Options& options = parsed.options;
    auto fail = [&](std::string message) {
        parsed.error = std::move(message);
        return parsed;
    };
    bool onlyPictures = false;
    std::optional<std::string> chars;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (onlyPictures || arg == "-" || arg.empty() || arg[0] != '-') {
            options.pictures.emplace_back(arg);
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
        auto quoted = [](const std::optional<std::string>& v) { return v ? ", not \"" + *v + "\"" : std::string(); };
        bool* flag = nullptr;
        if (name == "-h" || name == "--help")
            flag = &options.help;
        else if (name == "-V" || name == "--version")
            flag = &options.version;
        else if (name == "--crlf")
            flag = &options.crlf;
        else if (name == "--invert")
            flag = &options.invert;
        else if (name == "--dither")
            flag = &options.dither;
        else if (name == "--ascii")
            flag = &options.ascii;
        if (flag) {
            if (inlineValue)
                return fail("option " + name + " takes no value");
            *flag = true;
        } else if (name == "-c" || name == "--columns" || name == "-s" || name == "--font-size") {
            const bool columns = name == "-c" || name == "--columns";
            const auto v = value();
            const auto n = v ? ParseInt(*v, 1, columns ? 4096 : 72) : std::nullopt;
            if (!n)
                return fail(
                    "option " + name + " needs a whole number in " + (columns ? "1..4096" : "1..72") + quoted(v));
            if (columns)
                options.columns = *n;
            else
                options.fontSize = *n;
        } else if (name == "-o" || name == "--output" || name == "-O" || name == "--output-dir") {
            const bool dir = name == "-O" || name == "--output-dir";
            const auto v = value();
            if (!v || v->empty())
                return fail("option " + name + (dir ? " needs a folder name" : " needs a file name"));
            if (dir)
                options.outputDir = *v;
            else
                options.output = *v == "-" ? std::string() : *v;
        } else if (name == "--encoding") {
            const auto v = value();
            if (v == "utf-8" || v == "UTF-8" || v == "utf8")
                options.cp932 = false;
            else if (v == "cp932" || v == "CP932")
                options.cp932 = true;
            else
                return fail("option --encoding needs utf-8 or cp932" + quoted(v));
        } else if (name == "--colour" || name == "--color") {
            const auto v = value();
            if (v == "none")
                options.colour = ColourMode::None;
            else if (v == "256")
                options.colour = ColourMode::Palette256;
            else if (v == "truecolor" || v == "truecolour" || v == "24bit")
                options.colour = ColourMode::TrueColour;
            else
                return fail("option " + name + " needs none, 256 or truecolor" + quoted(v));
        } else if (name == "--format") {
            const auto v = value();
            if (v == "text")
                options.format = ArtFormat::Text;
            else if (v == "html")
                options.format = ArtFormat::Html;
            else
                return fail("option --format needs text or html" + quoted(v));
        } else if (name == "--font") {
            const auto v = value();
            if (!v || v->empty())
                return fail("option --font needs a font family");
            options.font = *v;
        } else if (name == "--chars") {
            chars = value();
            if (!chars)
                return fail("option --chars needs the characters to choose from");
        } else {
            return fail("unknown option " + std::string(arg));
        }
    }
    if (options.help || options.version)
        return parsed;
    if (options.pictures.empty())
        return fail("no picture given");
    if (std::count(options.pictures.begin(), options.pictures.end(), "-") > 1)
        return fail("standard input can be read only once");
    if (!options.output.empty() && !options.outputDir.empty())
        return fail("options -o and -O cannot be used together");
    if (!options.outputDir.empty()
        && std::find(options.pictures.begin(), options.pictures.end(), "-") != options.pictures.end())
        return fail("standard input has no name to write under -O");
    if (chars) {
        if (options.ascii)
            return fail("options --chars and --ascii cannot be used together");
        auto split = SplitCharacters(*chars);
        if (const std::string* problem = std::get_if<std::string>(&split))
            return fail(*problem);
        options.chars = std::move(std::get<std::vector<std::string>>(split));
        if (options.cp932)
            for (const std::string& c : *options.chars)
                if (!EncodesInCp932(c))
                    return fail("option --chars: \"" + c + "\" has no code in cp932");
    }
    return parsed;
}

} // namespace mozarina

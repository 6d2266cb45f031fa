/*
 * Turns the argument list into an Options value, driven by one table, kRows, whose rows hold an
 * option's names, its help and the function that stores its value. ParseOptions finds the row for
 * an argument, settles whether a value goes with it and calls the row's function; options that
 * cannot go together are looked for only once the whole list is read, so their order does not
 * matter. The row functions return nothing on success, or the rest of a sentence that ParseOptions
 * begins with the option's name. HelpText walks the same table, so a new row appears in the help
 * by itself.
 */
#include "options.h"

#include "cli/names.h"
#include "platform/cp932.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cwchar>
#include <initializer_list>
#include <locale.h>
#include <string_view>

namespace mozarina {

const char kUsage[] = "Usage: mozarina-convert [options] PICTURE...\n";

namespace {

constexpr std::string_view kAbout = R"(Prints the character art of each PICTURE (BMP, JPEG, GIF, ICO or PNG; "-" reads
standard input), made exactly as the desktop program makes it unless the
options below ask for otherwise. Several pictures are converted at once and
printed in the order given, each followed by an empty line.

Options:
)";

// The newline right after the opening parenthesis is part of the text: it leaves an empty line
// below the last option.
constexpr std::string_view kExitStatus = R"(
Examples:
  mozarina-convert photo.jpg          fit the terminal, in its font, light on
                                      dark unless its background is light
  mozarina-convert --no-invert -c 60 photo.jpg
  mozarina-convert --size 120x40 --normalize moon.png
  mozarina-convert --no-normalize --no-invert photo.jpg
  mozarina-convert --height 30 -c 80 --stretch photo.jpg
  mozarina-convert -c 100 --cell-ratio 10:19 --gamma 1.5 -o art.txt photo.jpg
  mozarina-convert --font "DejaVu Sans Mono" -s 12 --measure white photo.jpg
  mozarina-convert --ascii --dither --colour 256 --invert photo.jpg
  mozarina-convert --ascii --match shape drawing.png
  mozarina-convert --symbols blocks --colour truecolor --fill photo.jpg
  mozarina-convert --symbols ascii+braille -c 120 photo.jpg
  mozarina-convert --chars " .:-=+*#%@" --encoding cp932 --crlf photo.jpg
  mozarina-convert --format html -O pages/ *.jpg
  mozarina-convert -h    mozarina-convert -V

Exit status: 0 on success, 1 when a picture cannot be converted,
2 when the options are wrong.
)";

using Value = std::optional<std::string_view>;

// Builds the end of a sentence: for "-s 99" it gives `needs a whole number in 1..72, not "99"`,
// and ParseOptions puts "option -s " before it. The value is raw bytes from the command line,
// hence Shown.
OptionComplaint Needs(std::string_view what, Value given)
{
    std::string complaint = "needs " + std::string(what);
    if (given)
        complaint += ", not \"" + Shown(*given) + "\"";
    return complaint;
}

// Takes a plain bool or the one inside an optional: callers pass the result of emplace(), so the
// option is recorded as given and as true in one step.
OptionComplaint Set(bool& field)
{
    field = true;
    return std::nullopt;
}

// Stores the number only when it parses and lies in lo..hi, both included; otherwise `field` keeps
// what it had.
template <typename Field> OptionComplaint WholeNumber(Field& field, Value given, int lo, int hi)
{
    const std::optional<int> n = given ? ParseInt(*given, lo, hi) : std::nullopt;
    if (!n)
        return Needs("a whole number in " + std::to_string(lo) + ".." + std::to_string(hi), given);
    field = *n;
    return std::nullopt;
}

// A value that must not be empty, said as `what`.
OptionComplaint Name(std::string& field, Value given, std::string_view what)
{
    // An empty value is reported like a missing one, so that the complaint does not end in `, not
    // ""`.
    if (!given || given->empty())
        return Needs(what, std::nullopt);
    field = std::string(*given);
    return std::nullopt;
}

// One of a few words, each standing for one value of `field`; `what` lists
// them for the complaint.
template <typename Field>
OptionComplaint OneOf(
    Field& field, Value given, std::initializer_list<std::pair<std::string_view, Field>> words, std::string_view what)
{
    // The match is exact, case included, so each accepted spelling needs its own entry. A missing
    // value equals no word and ends in the complaint.
    for (const auto& [word, meaning] : words)
        if (given == word) {
            field = meaning;
            return std::nullopt;
        }
    return Needs(what, given);
}

OptionComplaint SplitCharacters(std::vector<std::string>& characters, Value given);

// Sets of symbols joined by "+", such as "ascii+blocks".
OptionComplaint Symbols(unsigned& field, Value given)
{
    constexpr std::string_view kWhat = "ascii, kana, blocks, braille or all, or several joined by \"+\"";
    if (!given || given->empty())
        return Needs(kWhat, given);
    // Starting from 0 makes a repeated --symbols replace the earlier sets instead of adding to
    // them.
    field = 0;
    std::string_view rest = *given;
    for (;;) {
        const size_t plus = rest.find('+');
        unsigned set = 0;
        // For "ascii+braille" the first pass takes the five characters before the "+", the second
        // finds no "+" and takes the rest. "ascii+" leaves an empty word, which matches nothing.
        // OneOf's own complaint is dropped for one that quotes the whole value rather than the one
        // word.
        if (OneOf(set, Value(rest.substr(0, plus)),
                { { "ascii", unsigned(kSymbolsAscii) }, { "kana", unsigned(kSymbolsKana) },
                    { "blocks", unsigned(kSymbolsBlocks) }, { "braille", unsigned(kSymbolsBraille) },
                    { "all", unsigned(kSymbolsAll) } },
                kWhat))
            return Needs(kWhat, given);
        field |= set;
        if (plus == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(plus + 1);
    }
}

// A positive number in plain decimal notation, whole or with a fraction.
std::optional<double> ParseDecimal(std::string_view text)
{
    double value = 0;
    // The fixed format knows no exponents, so "1e3" stops at the "e" and fails the test that all
    // of the text was used. from_chars also reads "nan" and "inf": !(value > 0) refuses the first,
    // where value <= 0 would let it through, and the upper limit refuses the second.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(value > 0) || value > 1e6)
        return std::nullopt;
    return value;
}

OptionComplaint BoxSize(Options& o, Value given)
{
    const size_t x = given ? given->find_first_of("xX") : std::string_view::npos;
    // Each step runs only if the one before it succeeded, so `given` is not read when it is
    // missing or has no "x". "80x24" splits at index 2 into 80 and 24; "80x" fails on the empty
    // second part. The fields written are those of -c and --height, so the last option given wins.
    const std::optional<int> columns
        = x == std::string_view::npos ? std::nullopt : ParseInt(given->substr(0, x), 1, 4096);
    const std::optional<int> rows = columns ? ParseInt(given->substr(x + 1), 1, 4096) : std::nullopt;
    if (!rows)
        return Needs("COLSxROWS, each 1..4096", given);
    o.Columns = columns;
    o.Rows = rows;
    return std::nullopt;
}

OptionComplaint CellRatio(Options& o, Value given)
{
    const size_t colon = given ? given->find(':') : std::string_view::npos;
    const std::optional<double> w
        = colon == std::string_view::npos ? std::nullopt : ParseDecimal(given->substr(0, colon));
    const std::optional<double> h = w ? ParseDecimal(given->substr(colon + 1)) : std::nullopt;
    // h has a value only when w has one, so testing h covers both. 10:19 is about 0.53 and passes;
    // 1:200 is 0.005 and is refused.
    if (!h || *w / *h < 0.01 || *w / *h > 100)
        return Needs("W:H, two positive numbers such as 10:19", given);
    o.CellRatio = std::pair { *w, *h };
    return std::nullopt;
}

OptionComplaint Gamma(Options& o, Value given)
{
    const std::optional<double> g = given ? ParseDecimal(*given) : std::nullopt;
    if (!g || *g < 0.1 || *g > 10)
        return Needs("a number in 0.1..10", given);
    o.Style.Gamma = g;
    return std::nullopt;
}

// clang-format off
constexpr OptionRow kRows[] = {
    { 'c', "columns", "N", "width of the art in characters, 1..4096 (default: the\n"
                           "terminal's width when printing to one, else 128)",
        [](Options& o, Value v) { return WholeNumber(o.Columns, v, 1, 4096); } },
    { 's', "font-size", "PT", "font size in points the glyphs are measured at,\n"
                              "1..72 (default 5; on a terminal its cell's, else 12)",
        [](Options& o, Value v) {
            // Noted apart from the number, so that naming the default size still counts as having
            // asked for it.
            o.FontSizeGiven = true;
            return WholeNumber(o.FontSize, v, 1, 72);
        } },
    { 0, "height", "ROWS", "fit the art within ROWS rows, 1..4096 (with -c: within\n"
                           "both)",
        [](Options& o, Value v) { return WholeNumber(o.Rows, v, 1, 4096); } },
    { 0, "size", "COLSxROWS", "fit the art within COLS x ROWS characters, e.g. 80x24",
        [](Options& o, Value v) { return BoxSize(o, v); } },
    { 0, "stretch", {}, "fill the whole box of --size (or -c and --height),\n"
                        "not keeping the picture's proportions",
        [](Options& o, Value) { return Set(o.Stretch); } },
    { 0, "cell-ratio", "W:H", "the proportions of a character cell the rows are\n"
                              "counted for, e.g. 10:19 (default: the terminal's\n"
                              "cell, else the measured font's)",
        [](Options& o, Value v) { return CellRatio(o, v); } },
    { 'o', "output", "FILE", "write the art to FILE instead of standard output",
        [](Options& o, Value v) {
            auto complaint = Name(o.Output, v, "a file name");
            // "-" means standard output, which an empty Output already stands for; clearing it
            // also lets "-o -" pass the later check against -O.
            if (o.Output == "-")
                o.Output.clear();
            return complaint;
        } },
    { 'O', "output-dir", "DIR", "write each picture's art to DIR/NAME.txt (.html)",
        [](Options& o, Value v) { return Name(o.OutputDir, v, "a folder name"); } },
    { 0, "encoding", "ENC", "utf-8 (default) or cp932",
        [](Options& o, Value v) {
            return OneOf(o.Style.Cp932, v, { { "utf-8", false }, { "UTF-8", false }, { "utf8", false },
                { "cp932", true }, { "CP932", true } }, "utf-8 or cp932");
        } },
    { 0, "crlf", {}, "join rows with CR LF and end without one, exactly the\n"
                     "text the desktop program copies to the clipboard;\n"
                     "otherwise every row ends in LF",
        [](Options& o, Value) { return Set(o.Style.Crlf); } },
    { 0, "invert", {}, "light characters on a dark background (default on a\n"
                       "terminal that says its background is dark, or says\n"
                       "nothing)",
        [](Options& o, Value) { return Set(o.Style.Invert.emplace()); } },
    { 0, "no-invert", {}, "dark characters on a light background, whatever the\n"
                          "terminal says",
        [](Options& o, Value) {
            // Stores false rather than emptying the field, since an empty one means that neither
            // option was given. The later of --invert and --no-invert wins.
            o.Style.Invert = false;
            return OptionComplaint();
        } },
    { 0, "font", "FAMILY", "measure the glyphs in the installed font FAMILY",
        [](Options& o, Value v) {
            std::string family;
            auto complaint = Name(family, v, "a font family");
            if (!complaint)
                o.Font = std::move(family);
            return complaint;
        } },
    { 0, "chars", "STRING", "choose only among the characters of STRING",
        [](Options& o, Value v) { return SplitCharacters(o.Chars.emplace(), v); } },
    { 0, "ascii", {}, "choose only among the ASCII characters 32..126",
        [](Options& o, Value) { return Set(o.Ascii); } },
    { 0, "measure", "HOW", "how a glyph's tone is measured: mean (its mean\n"
                           "lightness, the default but for the desktop program's\n"
                           "text) or white (its share of pure-white pixels)",
        [](Options& o, Value v) {
            return OneOf(o.Measure, v, { { "mean", std::optional(ToneMeasure::Mean) },
                { "white", std::optional(ToneMeasure::White) } }, "mean or white");
        } },
    { 0, "normalize", {}, "stretch the picture's gray levels (0.5th to 99.5th\n"
                          "percentile) over the whole range first",
        [](Options& o, Value) { return Set(o.Style.Normalize.emplace()); } },
    { 0, "no-normalize", {}, "keep the picture's gray levels as they are (the\n"
                             "default)",
        [](Options& o, Value) {
            o.Style.Normalize = false;
            return OptionComplaint();
        } },
    { 0, "gamma", "G", "apply gamma G, 0.1..10, to the gray levels first (above\n"
                       "1 lightens the mid-tones)",
        [](Options& o, Value v) { return Gamma(o, v); } },
    { 0, "dither", {}, "spread each cell's error over its neighbours",
        [](Options& o, Value) { return Set(o.Style.Dither); } },
    { 0, "match", "HOW", "tone (default): each character by its cell's mean\n"
                         "tone; shape: by how its drawn cell matches the\n"
                         "picture's pixels (lines, edges, text)",
        [](Options& o, Value v) {
            return OneOf(o.Style.Match, v, { { "tone", std::optional(Matching::Tone) },
                { "shape", std::optional(Matching::Shape) } }, "tone or shape");
        } },
    { 0, "symbols", "SETS", "choose among ascii, kana, blocks (half blocks and\n"
                            "quadrants), braille or all, or several joined by\n"
                            "\"+\" (blocks and braille match shapes)",
        [](Options& o, Value v) { return Symbols(o.Symbols, v); } },
    { 0, "colour", "MODE", "none (default), 256 or truecolor: ANSI colours",
        [](Options& o, Value v) {
            // The row ends with an alias, so --color is found as well, though the help prints only
            // --colour.
            return OneOf(o.Style.Colour, v, { { "none", ColourMode::None }, { "256", ColourMode::Palette256 },
                { "truecolor", ColourMode::TrueColour }, { "truecolour", ColourMode::TrueColour },
                { "24bit", ColourMode::TrueColour } }, "none, 256 or truecolor");
        }, "color" },
    { 0, "fill", {}, "with --colour, paint each cell's background too",
        [](Options& o, Value) { return Set(o.Style.Fill); } },
    { 0, "format", "FORMAT", "text (default) or html",
        [](Options& o, Value v) {
            return OneOf(o.Style.Format, v, { { "text", ArtFormat::Text }, { "html", ArtFormat::Html } }, "text or html");
        } },
    { 'h', "help", {}, "show this help and exit", [](Options& o, Value) { return Set(o.Help); } },
    { 'V', "version", {}, "show the version and exit", [](Options& o, Value) { return Set(o.Version); } },
};
// clang-format on

} // namespace

std::span<const OptionRow> OptionRows() { return kRows; }

std::string HelpText()
{
    // The help starts in this column, on the names' own line when they
    // leave room for it.
    constexpr size_t kHelpColumn = 23;
    std::string text(kAbout);
    for (const OptionRow& row : kRows) {
        // Six blanks hold the place of a short name, so the long names line up; 'c' turns the
        // start into "  -c, --".
        std::string names = "      --";
        if (row.ShortName) {
            names[2] = '-';
            names[3] = row.ShortName;
            names[4] = ',';
        }
        names += row.LongName;
        if (!row.ValueName.empty())
            names.append(1, ' ').append(row.ValueName);
        text += names;
        // "  -O, --output-dir DIR" is 22 characters long and gets one blank. From 23 on the help
        // would touch the names, so it moves to the next line.
        if (names.size() < kHelpColumn)
            text.append(kHelpColumn - names.size(), ' ');
        else
            text.append(1, '\n').append(kHelpColumn, ' ');
        // A row's help breaks its lines with bare newlines; the blanks that align them are added
        // here, so the table holds none.
        for (const char c : row.Help) {
            text += c;
            if (c == '\n')
                text.append(kHelpColumn, ' ');
        }
        text += '\n';
    }
    return text += kExitStatus;
}

// Returns the exit status that the help promises for wrong options, ready for the caller to pass
// on. The message is printed as it stands, so names in it must already have gone through Shown.
int UsageFailure(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n%sTry '%s --help' for more.\n", kProgram, message.c_str(), kUsage, kProgram);
    return 2;
}

std::optional<int> ParseInt(std::string_view text, int lo, int hi)
{
    int value = 0;
    // from_chars skips no blanks and takes no "+", and it stops at the first character it cannot
    // use: "12a" leaves `end` at the "a" and is refused. Empty and overflowing text come back as
    // an error in `ec`.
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
    // Made once, at the first call, and kept for the rest of the run. If the system has no such
    // locale, the line below counts everything from 0x20 up except DEL as one cell, wide
    // characters included.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    if (!utf8)
        return c >= 0x20 && c != 0x7F ? 1 : -1;
    // uselocale changes the calling thread alone, and the old locale is put back right after the
    // one call that needs this one.
    const locale_t previous = uselocale(utf8);
    const int cells = wcwidth(static_cast<wchar_t>(c));
    uselocale(previous);
    return cells;
}

// The characters of --chars, each one cell wide. Read here rather than by
// QString, which would drop a byte order mark before it could be refused.
OptionComplaint SplitCharacters(std::vector<std::string>& characters, Value given)
{
    if (!given)
        return std::string("needs the characters to choose from");
    // Characters are appended in the order given, repeats included. The --chars row passes a newly
    // emptied list, so a second --chars replaces the first.
    for (std::string_view rest = *given; !rest.empty();) {
        const Decoded c = DecodeUtf8(rest);
        if (c.Length == 0)
            return std::string("needs UTF-8 text");
        const std::string text(rest.substr(0, c.Length));
        rest.remove_prefix(c.Length);
        // Width alone is not enough, since the C library may count a format character such as the
        // soft hyphen as one cell.
        if (CellsOf(c.Point) == 1 && !IsControlOrFormat(c.Point)) {
            characters.push_back(text);
            continue;
        }
        char point[16];
        std::snprintf(point, sizeof point, "U+%04X", unsigned(c.Point));
        const bool control = c.Point < 0x20 || (c.Point >= 0x7F && c.Point < 0xA0);
        if (control || IsControlOrFormat(c.Point))
            return "takes only characters one cell wide, not " + std::string(point)
                + (control ? " (a control code)" : " (a format character)");
        // Reached by characters of another width, such as the two-cell U+3042 or a combining mark;
        // these are shown themselves, while controls and format characters above are named only by
        // their code.
        return "takes only characters one cell wide, not \"" + text + "\" (" + point + ")";
    }
    if (characters.empty())
        return std::string("needs at least one character");
    return std::nullopt;
}

} // namespace

// Options may come in any order around the pictures; "--" ends them.
// A value is the next argument or follows "=" (long) or the letter (short).
ParsedOptions ParseOptions(int argc, const char* const* argv)
{
    ParsedOptions parsed;
    Options& options = parsed.Values;
    auto fail = [&](std::string message) {
        parsed.Error = std::move(message);
        return parsed;
    };
    bool onlyPictures = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" names standard input and so counts as a picture. The test for an empty
        // argument must come before arg[0] is read.
        if (onlyPictures || arg == "-" || arg.empty() || arg[0] != '-') {
            options.pictures.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyPictures = true;
            continue;
        }
        const bool isLong = arg.substr(0, 2) == "--";
        // "--size=80x24" ends its name at index 6 and has the value "80x24"; "-c60" ends at 2 and
        // has "60". With "--font=" the value is present but empty, which differs from no value.
        const size_t end = isLong ? std::min(arg.find('='), arg.size()) : 2;
        const std::string_view name = arg.substr(0, end);
        std::optional<std::string_view> value;
        if (end < arg.size())
            value = arg.substr(isLong ? end + 1 : end);
        // Names must match in full, with no shortened forms. Rows without a short name hold 0
        // there, which no character of an argument can equal.
        const auto row = std::find_if(std::begin(kRows), std::end(kRows), [&](const OptionRow& r) {
            return isLong ? name.substr(2) == r.LongName || (!r.Alias.empty() && name.substr(2) == r.Alias)
                          : name[1] == r.ShortName;
        });
        if (row == std::end(kRows))
            return fail("unknown option " + Shown(arg));
        if (row->ValueName.empty()) {
            // This also refuses short flags run together: "-hV" is read as -h with the value "V".
            if (value)
                return fail("option " + std::string(name) + " takes no value");
        } else if (!value && i + 1 < argc) {
            // The next argument is taken whatever it looks like, so "-c --fill" complains about
            // the value "--fill". At the end of the list the value stays missing, and the row's
            // function says what it needs.
            value = argv[++i];
        }
        if (const OptionComplaint complaint = row->Set(options, value))
            return fail("option " + std::string(name) + " " + *complaint);
    }
    // Comes before the checks below so that --help works without a picture. An option refused in
    // the loop is still reported first.
    if (options.Help || options.Version)
        return parsed;
    if (options.pictures.empty())
        return fail("no picture given");
    // Counts only the name "-"; other names for the same stream are caught by ClashOfNames.
    if (std::count(options.pictures.begin(), options.pictures.end(), "-") > 1)
        return fail("standard input can be read only once");
    if (!options.Output.empty() && !options.OutputDir.empty())
        return fail("options -o and -O cannot be used together");
    if (!options.OutputDir.empty()
        && std::find(options.pictures.begin(), options.pictures.end(), "-") != options.pictures.end())
        return fail("standard input has no name to write under -O");
    if (options.Style.Fill && options.Style.Colour == ColourMode::None)
        return fail("option --fill needs --colour 256 or truecolor");
    if (options.Style.Dither && options.ChosenMatching() == Matching::Shape)
        return fail("option --dither spreads tones and cannot be used with shape matching");
    if (options.Symbols && options.Ascii)
        return fail("options --symbols and --ascii cannot be used together");
    if (options.Chars) {
        if (options.Ascii)
            return fail("options --chars and --ascii cannot be used together");
        // Checked here and not in SplitCharacters because --encoding may follow --chars. The
        // character can be printed as it is, since SplitCharacters has already refused controls
        // and format characters.
        if (options.Style.Cp932)
            for (const std::string& c : *options.Chars)
                if (!EncodesInCp932(c))
                    return fail("option --chars: \"" + c + "\" has no code in cp932");
    }
    return parsed;
}

} // namespace mozarina

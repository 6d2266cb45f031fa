#pragma once

#include "engine/cell_choice.h"
#include "engine/conversion_engine.h"
#include "engine/glyph_set.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mozarina {

enum class ColourMode { None, Palette256, TrueColour };
enum class ArtFormat { Text, Html };

// The sets of characters --symbols chooses from, as bits.
enum SymbolSet : unsigned {
    kSymbolsAscii = 1,
    kSymbolsKana = 2,
    kSymbolsBlocks = 4,
    kSymbolsBraille = 8,
    kSymbolsAll = 15,
};

// How the art is written, as the options set it. Without any of these but
// `crlf` and `cp932` the art is the desktop program's text.
struct ArtStyle {
    std::optional<bool> invert; // --invert, --no-invert; not given: asked of a terminal, else false
    bool dither = false;
    std::optional<Matching> match; // not given: shape for blocks and braille, else tone
    std::optional<bool> normalize; // --normalize, --no-normalize; not given: on in a terminal, else off
    bool luma = false; // gray levels by luma (with the mean measure), else the mean of red, green and blue
    bool smoothFlats = false; // CellStyle::smoothFlats: for the characters the program picks itself, by the mean
    std::optional<double> gamma;
    ColourMode colour = ColourMode::None;
    bool fill = false; // with a colour: each cell's background painted too
    ArtFormat format = ArtFormat::Text;
    bool crlf = false;
    bool cp932 = false;
};

// mozarina-convert's command line.
struct Options {
    std::optional<int> columns; // not given: the terminal's width or the default
    int fontSize = kDefaultFontSize;
    std::string output; // -o; empty: standard output
    std::string outputDir; // -O
    std::vector<std::string> pictures; // the command line's bytes, as given
    bool help = false;
    bool version = false;

    bool fontSizeGiven = false;
    ArtStyle style;
    bool ascii = false;
    std::optional<std::vector<std::string>> chars; // one UTF-8 character each
    std::optional<std::string> font;
    std::optional<ToneMeasure> measure; // not given: mean but for the desktop program's text
    std::optional<int> rows; // --height, --size
    bool stretch = false;
    std::optional<std::pair<double, double>> cellRatio; // width, height

    unsigned symbols = 0; // SymbolSet bits; 0: not given

    Matching matching() const
    {
        return style.match.value_or(symbols & (kSymbolsBlocks | kSymbolsBraille) ? Matching::Shape : Matching::Tone);
    }
    // Whether the glyphs are other than the desktop program's, or must be
    // measured here for their drawn cells.
    bool ownGlyphs() const { return font || chars || ascii || symbols || matching() == Matching::Shape || style.fill; }
    // Whether the size is other than the width and the measured cell give.
    bool ownSize() const { return rows || stretch || cellRatio; }
    // Whether the gray levels are changed before the glyphs are chosen.
    bool ownLevels() const { return style.normalize.value_or(false) || style.gamma; }
    // Whether the art is made otherwise than the desktop program makes it
    // (the page of the desktop program's text is).
    bool ownArt() const
    {
        return ownGlyphs() || style.invert.value_or(false) || style.dither || style.colour != ColourMode::None
            || style.format != ArtFormat::Text || measure == ToneMeasure::Mean || ownLevels();
    }
};

inline constexpr char kProgram[] = "mozarina-convert";
extern const char kUsage[];

// Why an option's value cannot be used, as it follows "option NAME " (for
// example "needs a whole number in 1..72, not \"x\""); nothing when it can.
using OptionComplaint = std::optional<std::string>;

// One option of the command line: the parser, the help and the tests of
// the manual page and the completion are all made from these rows.
struct OptionRow {
    char shortName = 0; // 0: none
    std::string_view longName; // without "--"
    std::string_view valueName; // empty: a flag, which takes no value
    // The help, one line or several joined by '\n', each within 56 columns.
    std::string_view help;
    // Sets what the option sets in the options from its value (nothing for
    // a flag, nor for a value left out at the end of the command line).
    OptionComplaint (*set)(Options&, std::optional<std::string_view> value);
    std::string_view alias = {}; // another long name, not shown in the help
};

std::span<const OptionRow> OptionRows();

// What --help prints after the usage line.
std::string HelpText();

// The options, or the one-line reason they cannot be used.
struct ParsedOptions {
    Options options;
    std::string error; // empty when the options are usable
};
ParsedOptions ParseOptions(int argc, const char* const* argv);

// The whole of `text` as a decimal number within lo..hi, or nullopt.
std::optional<int> ParseInt(std::string_view text, int lo, int hi);

// Prints the reason and the usage to standard error; gives the status of
// wrong options.
int UsageFailure(const std::string& message);

} // namespace mozarina

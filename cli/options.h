#pragma once

#include "engine/cell_choice.h"
#include "engine/glyph_set.h"
#include "engine/row_count.h"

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
// `Crlf` and `Cp932` the art is the desktop program's text.
struct ArtStyle {
    std::optional<bool> Invert; // --invert, --no-invert; not given: asked of a terminal, else false
    bool Dither = false;
    std::optional<Matching> Match; // not given: shape for blocks and braille, else tone
    std::optional<bool> Normalize; // --normalize, --no-normalize; not given: on in a terminal, else off
    bool Luma = false; // gray levels by luma (with the mean measure), else the mean of red, green and blue
    bool SmoothFlats = false; // CellStyle::smoothFlats: for the characters the program picks itself, by the mean
    std::optional<double> Gamma;
    ColourMode Colour = ColourMode::None;
    bool Fill = false; // with a colour: each cell's background painted too
    ArtFormat Format = ArtFormat::Text;
    bool Crlf = false;
    bool Cp932 = false;
};

// mozarina-convert's command line.
struct Options {
    std::optional<int> Columns; // not given: the terminal's width or the default
    int FontSize = kDefaultFontSize;
    std::string Output; // -o; empty: standard output
    std::string OutputDir; // -O
    std::vector<std::string> pictures; // the command line's bytes, as given
    bool Help = false;
    bool Version = false;

    bool FontSizeGiven = false;
    ArtStyle Style;
    bool Ascii = false;
    std::optional<std::vector<std::string>> Chars; // one UTF-8 character each
    std::optional<std::string> Font;
    std::optional<ToneMeasure> Measure; // not given: mean but for the desktop program's text
    std::optional<int> Rows; // --height, --size
    bool Stretch = false;
    std::optional<std::pair<double, double>> CellRatio; // width, height

    unsigned Symbols = 0; // SymbolSet bits; 0: not given

    Matching ChosenMatching() const
    {
        return Style.Match.value_or(Symbols & (kSymbolsBlocks | kSymbolsBraille) ? Matching::Shape : Matching::Tone);
    }
    // Whether the glyphs are other than the desktop program's, or must be
    // measured here for their drawn cells.
    bool OwnGlyphs() const
    {
        return Font || Chars || Ascii || Symbols || ChosenMatching() == Matching::Shape || Style.Fill;
    }
    // Whether the size is other than the width and the measured cell give.
    bool OwnSize() const { return Rows || Stretch || CellRatio; }
    // Whether the gray levels are changed before the glyphs are chosen.
    bool OwnLevels() const { return Style.Normalize.value_or(false) || Style.Gamma; }
    // Whether the art is made otherwise than the desktop program makes it
    // (the page of the desktop program's text is).
    bool OwnArt() const
    {
        return OwnGlyphs() || Style.Invert.value_or(false) || Style.Dither || Style.Colour != ColourMode::None
            || Style.Format != ArtFormat::Text || Measure == ToneMeasure::Mean || OwnLevels();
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
    char ShortName = 0; // 0: none
    std::string_view LongName; // without "--"
    std::string_view ValueName; // empty: a flag, which takes no value
    // The help, one line or several joined by '\n', each within 56 columns.
    std::string_view Help;
    // Sets what the option sets in the options from its value (nothing for
    // a flag, nor for a value left out at the end of the command line).
    OptionComplaint (*Set)(Options&, std::optional<std::string_view> value);
    std::string_view Alias = {}; // another long name, not shown in the help
};

std::span<const OptionRow> OptionRows();

// What --help prints after the usage line.
std::string HelpText();

// The options, or the one-line reason they cannot be used.
struct ParsedOptions {
    Options Values;
    std::string Error; // empty when the options are usable
};
ParsedOptions ParseOptions(int argc, const char* const* argv);

// The whole of `text` as a decimal number within lo..hi, or nullopt.
std::optional<int> ParseInt(std::string_view text, int lo, int hi);

// Prints the reason and the usage to standard error; gives the status of
// wrong options.
int UsageFailure(const std::string& message);

} // namespace mozarina

/*
 * Turns a shrunk picture and a measured glyph set into text for a terminal or a file, or into an
 * HTML page, in plain, 256-colour or 24-bit form. A page is the result of PageStart, then the
 * pieces WriteArt passes to its callback, then PageEnd, in that order; other output needs WriteArt
 * alone. PageStart and WriteArt must get the same ArtStyle, or the charset and background would
 * not match the art. Text is put together in UTF-8 and becomes code page 932 just before it is
 * handed out.
 */
#include "art_output.h"

#include "platform/colour.h"
#include "platform/cp932.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mozarina {

namespace {

// The channel levels of the xterm 256-colour cube. The first gap is 95 and the others 40, so the
// nearest level is searched for, not calculated.
constexpr int kCube[6] = { 0, 95, 135, 175, 215, 255 };

// The comparison is strict, so a tie keeps the darker step: 115 lies 20 from both 95 and 135 and
// gives step 1.
int NearestCubeStep(int channel)
{
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (std::abs(kCube[i] - channel) < std::abs(kCube[best] - channel))
            best = i;
    return best;
}

// Squared distance with alpha ignored. Without the root it still orders colours correctly, and its
// maximum, 3 * 255 * 255 = 195075, fits an int.
int Distance(Argb a, Argb b)
{
    const int dr = int(ArgbRed(a)) - int(ArgbRed(b)), dg = int(ArgbGreen(a)) - int(ArgbGreen(b)),
              db = int(ArgbBlue(a)) - int(ArgbBlue(b));
    return dr * dr + dg * dg + db * db;
}

} // namespace

// Indices 232 to 255 are the gray ramp 8, 18, ... 238. Those below 16 are taken as 16, the cube's
// black.
Argb PaletteColour(int index)
{
    if (index >= 232) {
        const unsigned v = unsigned(8 + 10 * (index - 232));
        return MakeArgb(v, v, v);
    }
    // The offset is 36 * red + 6 * green + blue in steps. Index 110 gives 94, so steps 2, 3 and 4:
    // the colour 135, 175, 215.
    const int i = std::max(index, 16) - 16;
    return MakeArgb(unsigned(kCube[i / 36]), unsigned(kCube[(i / 6) % 6]), unsigned(kCube[i % 6]));
}

// Takes the closer of the best cube colour and the best gray; a tie goes to the cube. Gray 128
// finds cube entry 102 (135 per channel) and ramp entry 244 (exactly 128), so 244 wins. The result
// is at least 16.
int Palette256(Argb colour)
{
    const int r = int(ArgbRed(colour)), g = int(ArgbGreen(colour)), b = int(ArgbBlue(colour));
    const int cube = 16 + 36 * NearestCubeStep(r) + 6 * NearestCubeStep(g) + NearestCubeStep(b);
    const int mean = (r + g + b) / 3;
    // Adding 5 rounds to the nearest ramp entry; the clamp keeps near-white means, such as 255
    // with its 25, on the last entry, 23.
    const int gray = 232 + std::clamp((mean - 8 + 5) / 10, 0, 23);
    return Distance(PaletteColour(gray), colour) < Distance(PaletteColour(cube), colour) ? gray : cube;
}

namespace {

// Quotes are escaped too, so the result also fits inside a quoted attribute. Going byte by byte is
// fine for UTF-8, whose multi-byte characters contain no ASCII bytes.
void AppendEscaped(std::string& out, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
}

// A font family as a CSS string that cannot end the style element.
std::string CssString(std::string_view family)
{
    std::string out = "\"";
    for (const char c : family) {
        if (c == '"' || c == '\\')
            out += '\\';
        // The blank ends the hexadecimal escape; without it a following letter such as "a" would
        // be read as another digit.
        if (c == '<')
            out += "\\3c ";
        else
            out += c;
    }
    return out + "\"";
}

// A name inside an HTML comment, which "--" would end.
std::string Commented(std::string out)
{
    // The search resumes at the replaced spot because the new second dash may pair with the next
    // one: "---" becomes "- --", then "- - -".
    for (size_t at = out.find("--"); at != std::string::npos; at = out.find("--", at))
        out.replace(at, 2, "- -");
    return out;
}

std::string HexColour(Argb c)
{
    // Room for "#", six digits and the closing zero; alpha is dropped.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", ArgbRed(c), ArgbGreen(c), ArgbBlue(c));
    return buffer;
}

} // namespace

std::string PageStart(const ArtStyle& style, const PageFacts& page)
{
    const bool invert = style.Invert.value_or(false);
    const Argb back = invert ? MakeArgb(0, 0, 0) : MakeArgb(255, 255, 255);
    const Argb fore = invert ? MakeArgb(255, 255, 255) : MakeArgb(0, 0, 0);
    std::string out = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"";
    out += style.Cp932 ? "shift_jis" : "utf-8";
    out += "\">\n<title>";
    AppendEscaped(out, page.Title);
    // The rows as measured: every character a cell wide whatever the advance
    // the browser's font gives it ("ch", its width of "0"), a line the
    // cell's height, so the art keeps the picture's proportions in any
    // face the page falls back to.
    std::string families = CssString(page.Face);
    if (!page.AskedFace.empty() && page.AskedFace != page.Face)
        families += ", " + CssString(page.AskedFace);
    // A character's advance of 1ch plus a spacing of the cell width less 1ch comes to the cell
    // width. Kerning and ligatures are off because they would move characters off that grid.
    out += "</title>\n<!-- tones measured in " + Commented(page.Face) + " " + std::to_string(page.Points)
        + " pt, in a cell of " + std::to_string(page.CellWidth) + " x " + std::to_string(page.LineHeight)
        + " pixels at 96 dpi -->\n<style>\nbody { margin: 0; background: " + HexColour(back)
        + "; color: " + HexColour(fore) + "; }\npre { margin: 0 0 " + std::to_string(page.LineHeight)
        + "px 0; font-family: " + families + ", monospace; font-size: " + std::to_string(page.Points)
        + "pt; line-height: " + std::to_string(page.LineHeight) + "px; letter-spacing: calc("
        + std::to_string(page.CellWidth)
        + "px - 1ch); font-kerning: none; font-variant-ligatures: none; font-synthesis: none; }\n"
        // A block or braille symbol, which a face may lack or draw wider than
        // "ch", in a box of the cell, in the face and size it was measured in.
        + "pre .s { display: inline-block; width: " + std::to_string(page.CellWidth)
        + "px; height: " + std::to_string(page.LineHeight)
        + "px; overflow: hidden; vertical-align: top; letter-spacing: 0; }\n</style>\n"
          "</head>\n<body>\n";
    return style.Cp932 ? Utf8ToCp932(out) : out;
}

// Pure ASCII, the same bytes in UTF-8 and code page 932, so no conversion is needed.
std::string PageEnd() { return "</body>\n</html>\n"; }

void WriteArt(const Pixels& shrunk, const GlyphSet& glyphs, const ArtStyle& style, const ArtPieces& put)
{
    const bool html = style.Format == ArtFormat::Html;
    const bool coloured = style.Colour != ColourMode::None;
    const bool filled = coloured && style.Fill;
    CellStyle cellStyle;
    cellStyle.Invert = style.Invert.value_or(false);
    cellStyle.Luma = style.Luma;
    cellStyle.SmoothFlats = style.SmoothFlats;
    // Must come after Invert is set, since the level map is built with it.
    cellStyle.Levels = MakeLevelMap(shrunk, style.Normalize.value_or(false), style.Gamma, cellStyle.Invert, style.Luma);
    cellStyle.Dither = style.Dither;
    cellStyle.Match = style.Match.value_or(Matching::Tone);
    cellStyle.Colour = coloured;
    cellStyle.Fill = filled;
    const CellChooser chooser(glyphs, cellStyle);
    const int w = chooser.Columns(shrunk);
    // The colour a cell is written in, as the output can show it.
    auto shown = [&](Argb pixel) -> Argb {
        // Pixels that map to one palette entry become equal here, so the run of cells below is not
        // broken by a difference the terminal cannot show.
        if (style.Colour == ColourMode::Palette256)
            return PaletteColour(Palette256(pixel));
        return pixel | 0xFF000000u;
    };
    auto ansi = [&](std::string& to, const char* layer, Argb c) {
        to += layer;
        if (style.Colour == ColourMode::Palette256) {
            to += ";5;";
            to += std::to_string(Palette256(c));
            return;
        }
        to += ";2;";
        to += std::to_string(ArgbRed(c));
        to += ';';
        to += std::to_string(ArgbGreen(c));
        to += ';';
        to += std::to_string(ArgbBlue(c));
    };

    // Each glyph as the page writes it: a symbol in its box.
    std::vector<std::string> written;
    // Built once per glyph, in table order, because the row loop looks entries up by the cell's
    // glyph index.
    for (const Glyph& g : glyphs.GlyphTable) {
        std::string text;
        AppendEscaped(text, g.Text);
        if (html && IsSymbol(FirstCodePoint(g.Text))) {
            std::string box = "<span class=\"s\"";
            if (!g.Face.empty()) {
                char points[32];
                std::snprintf(points, sizeof points, "%.2f", double(g.Points));
                box += " style=\"";
                // Escaped twice over: first as a CSS string, then as HTML, since the family's
                // quotes would otherwise end the style attribute.
                AppendEscaped(box, "font-family: " + CssString(g.Face) + "; font-size: " + points + "pt");
                box += '"';
            }
            text = box + ">" + text + "</span>";
        }
        written.push_back(html ? text : g.Text);
    }

    std::string out;
    // Pieces end at row ends or tags, so the conversion never meets half a character.
    auto hand = [&] {
        put(style.Cp932 ? Utf8ToCp932(out) : out);
        out.clear();
    };
    // Plain rows by the gray lookup alone are the desktop program's text,
    // written by its one writer.
    const Pixels& pixels = shrunk;
    if (!html && !coloured && !style.Dither && !cellStyle.Invert && !style.Normalize.value_or(false) && !style.Gamma
        && !style.Luma && cellStyle.Match == Matching::Tone && !pixels.IsNull()) {
        WriteTextRows(pixels, glyphs, [&](int y, std::string_view row) {
            // CR LF stands between rows, LF after each: rows "ab" and "cd" give "ab\r\ncd" or
            // "ab\ncd\n".
            if (y > 0 && style.Crlf)
                out += "\r\n";
            out += row;
            if (!style.Crlf)
                out += "\n";
            hand();
        });
        hand();
        return;
    }
    if (html)
        out += "<pre>";
    chooser.Choose(shrunk, [&](int y, const ArtCell* cells) {
        if (y > 0 && style.Crlf)
            out += "\r\n";
        // Empty at the start of a row, so the first coloured cell always writes its colour and no
        // row depends on the one before.
        std::optional<std::pair<Argb, Argb>> current;
        for (int x = 0; x < w; ++x) {
            if (coloured) {
                // Without fill the second colour is a constant 0, so a change of background alone
                // starts no new run.
                const std::pair<Argb, Argb> c { shown(cells[x].Fore), filled ? shown(cells[x].Back) : 0u };
                if (c != current) {
                    if (html) {
                        if (current)
                            out += "</span>";
                        out += "<span style=\"color:" + HexColour(c.first);
                        if (filled)
                            out += ";background:" + HexColour(c.second);
                        out += "\">";
                    } else {
                        // No reset is needed between runs, as the new sequence replaces the
                        // colours the last one set.
                        out += "\x1b[";
                        ansi(out, "38", cells[x].Fore);
                        if (filled) {
                            out += ';';
                            ansi(out, "48", cells[x].Back);
                        }
                        out += 'm';
                    }
                    current = c;
                }
            }
            out += written[static_cast<size_t>(cells[x].Glyph)];
        }
        // Closed before the line break, so a background colour does not spill past the row's end.
        if (current)
            out += html ? "</span>" : "\x1b[0m";
        if (!style.Crlf)
            out += "\n";
        hand();
    });
    if (html)
        out += "</pre>\n";
    // For output other than HTML this last piece is empty, which the callback must accept.
    hand();
}

} // namespace mozarina

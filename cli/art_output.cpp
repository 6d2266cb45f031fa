#include "art_output.h"

#include "platform/colour.h"
#include "platform/cp932.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mozarina {

namespace {

constexpr int kCube[6] = { 0, 95, 135, 175, 215, 255 };

int NearestCubeStep(int channel)
{
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (std::abs(kCube[i] - channel) < std::abs(kCube[best] - channel))
            best = i;
    return best;
}

int Distance(QRgb a, QRgb b)
{
    const int dr = qRed(a) - qRed(b), dg = qGreen(a) - qGreen(b), db = qBlue(a) - qBlue(b);
    return dr * dr + dg * dg + db * db;
}

} // namespace

QRgb PaletteColour(int index)
{
    if (index >= 232) {
        const int v = 8 + 10 * (index - 232);
        return qRgb(v, v, v);
    }
    const int i = std::max(index, 16) - 16;
    return qRgb(kCube[i / 36], kCube[(i / 6) % 6], kCube[i % 6]);
}

int Palette256(QRgb colour)
{
    const int cube = 16 + 36 * NearestCubeStep(qRed(colour)) + 6 * NearestCubeStep(qGreen(colour))
        + NearestCubeStep(qBlue(colour));
    const int mean = (qRed(colour) + qGreen(colour) + qBlue(colour)) / 3;
    const int gray = 232 + std::clamp((mean - 8 + 5) / 10, 0, 23);
    return Distance(PaletteColour(gray), colour) < Distance(PaletteColour(cube), colour) ? gray : cube;
}

namespace {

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
std::string CssString(const QString& family)
{
    std::string out = "\"";
    for (const char c : family.toStdString()) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '<')
            out += "\\3c ";
        else
            out += c;
    }
    return out + "\"";
}

// A name inside an HTML comment, which "--" would end.
std::string Commented(const QString& name)
{
    std::string out = name.toStdString();
    for (size_t at = out.find("--"); at != std::string::npos; at = out.find("--", at))
        out.replace(at, 2, "- -");
    return out;
}

std::string HexColour(QRgb c)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", qRed(c), qGreen(c), qBlue(c));
    return buffer;
}

} // namespace

std::string PageStart(const ArtStyle& style, const PageFacts& page)
{
    const bool invert = style.invert.value_or(false);
    const QRgb back = invert ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
    const QRgb fore = invert ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    std::string out = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"";
    out += style.cp932 ? "shift_jis" : "utf-8";
    out += "\">\n<title>";
    AppendEscaped(out, page.title);
    // The rows as measured: every character a cell wide whatever the advance
    // the browser's font gives it ("ch", its width of "0"), a line the
    // cell's height, so the art keeps the picture's proportions in any
    // face the page falls back to.
    std::string families = CssString(page.face);
    if (!page.askedFace.isEmpty() && page.askedFace != page.face)
        families += ", " + CssString(page.askedFace);
    out += "</title>\n<!-- tones measured in " + Commented(page.face) + " " + std::to_string(page.points)
        + " pt, in a cell of " + std::to_string(page.cellWidth) + " x " + std::to_string(page.lineHeight)
        + " pixels at 96 dpi -->\n<style>\nbody { margin: 0; background: " + HexColour(back)
        + "; color: " + HexColour(fore) + "; }\npre { margin: 0 0 " + std::to_string(page.lineHeight)
        + "px 0; font-family: " + families + ", monospace; font-size: " + std::to_string(page.points)
        + "pt; line-height: " + std::to_string(page.lineHeight) + "px; letter-spacing: calc("
        + std::to_string(page.cellWidth)
        + "px - 1ch); font-kerning: none; font-variant-ligatures: none; font-synthesis: none; }\n"
        // A block or braille symbol, which a face may lack or draw wider than
        // "ch", in a box of the cell, in the face and size it was measured in.
        + "pre .s { display: inline-block; width: " + std::to_string(page.cellWidth)
        + "px; height: " + std::to_string(page.lineHeight)
        + "px; overflow: hidden; vertical-align: top; letter-spacing: 0; }\n</style>\n"
          "</head>\n<body>\n";
    return style.cp932 ? Utf8ToCp932(out) : out;
}

std::string PageEnd() { return "</body>\n</html>\n"; }

void WriteArt(const Pixels& shrunk, const GlyphSet& glyphs, const ArtStyle& style, const ArtPieces& put)
{
    const bool html = style.format == ArtFormat::Html;
    const bool coloured = style.colour != ColourMode::None;
    const bool filled = coloured && style.fill;
    CellStyle cellStyle;
    cellStyle.invert = style.invert.value_or(false);
    cellStyle.luma = style.luma;
    cellStyle.smoothFlats = style.smoothFlats;
    cellStyle.levels = MakeLevelMap(shrunk, style.normalize.value_or(false), style.gamma, cellStyle.invert, style.luma);
    cellStyle.dither = style.dither;
    cellStyle.match = style.match.value_or(Matching::Tone);
    cellStyle.colour = coloured;
    cellStyle.fill = filled;
    const CellChooser chooser(glyphs, cellStyle);
    const int w = chooser.columns(shrunk);
    // The colour a cell is written in, as the output can show it.
    auto shown = [&](QRgb pixel) -> QRgb {
        if (style.colour == ColourMode::Palette256)
            return PaletteColour(Palette256(pixel));
        return pixel | 0xFF000000u;
    };
    auto ansi = [&](std::string& to, const char* layer, QRgb c) {
        to += layer;
        if (style.colour == ColourMode::Palette256) {
            to += ";5;";
            to += std::to_string(Palette256(c));
            return;
        }
        to += ";2;";
        to += std::to_string(qRed(c));
        to += ';';
        to += std::to_string(qGreen(c));
        to += ';';
        to += std::to_string(qBlue(c));
    };

    // Each glyph as the page writes it: a symbol in its box.
    std::vector<std::string> written;
    for (const Glyph& g : glyphs.GlyphTable) {
        std::string text;
        AppendEscaped(text, g.Text);
        if (html && IsSymbol(FirstCodePoint(g.Text))) {
            std::string box = "<span class=\"s\"";
            if (!g.Face.empty()) {
                char points[32];
                std::snprintf(points, sizeof points, "%.2f", double(g.Points));
                box += " style=\"";
                AppendEscaped(
                    box, "font-family: " + CssString(QString::fromStdString(g.Face)) + "; font-size: " + points + "pt");
                box += '"';
            }
            text = box + ">" + text + "</span>";
        }
        written.push_back(html ? text : g.Text);
    }

    std::string out;
    auto hand = [&] {
        put(style.cp932 ? Utf8ToCp932(out) : out);
        out.clear();
    };
    // Plain rows by the gray lookup alone are the desktop program's text,
    // written by its one writer.
    const Pixels& pixels = shrunk;
    if (!html && !coloured && !style.dither && !cellStyle.invert && !style.normalize.value_or(false) && !style.gamma
        && !style.luma && cellStyle.match == Matching::Tone && !pixels.isNull()) {
        WriteTextRows(pixels, glyphs, [&](int y, std::string_view row) {
            if (y > 0 && style.crlf)
                out += "\r\n";
            out += row;
            if (!style.crlf)
                out += "\n";
            hand();
        });
        hand();
        return;
    }
    if (html)
        out += "<pre>";
    chooser.choose(shrunk, [&](int y, const ArtCell* cells) {
        if (y > 0 && style.crlf)
            out += "\r\n";
        std::optional<std::pair<QRgb, QRgb>> current;
        for (int x = 0; x < w; ++x) {
            if (coloured) {
                const std::pair<QRgb, QRgb> c { shown(cells[x].fore), filled ? shown(cells[x].back) : 0u };
                if (c != current) {
                    if (html) {
                        if (current)
                            out += "</span>";
                        out += "<span style=\"color:" + HexColour(c.first);
                        if (filled)
                            out += ";background:" + HexColour(c.second);
                        out += "\">";
                    } else {
                        out += "\x1b[";
                        ansi(out, "38", cells[x].fore);
                        if (filled) {
                            out += ';';
                            ansi(out, "48", cells[x].back);
                        }
                        out += 'm';
                    }
                    current = c;
                }
            }
            out += written[static_cast<size_t>(cells[x].glyph)];
        }
        if (current)
            out += html ? "</span>" : "\x1b[0m";
        if (!style.crlf)
            out += "\n";
        hand();
    });
    if (html)
        out += "</pre>\n";
    hand();
}

} // namespace mozarina

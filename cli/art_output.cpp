#include "art_output.h"

#include "platform/colour.h"
#include "platform/cp932.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mozarina {

namespace {

const QRgb* Row(const QImage& image, int y) { return reinterpret_cast<const QRgb*>(image.constScanLine(y)); }

std::int32_t GrayOf(QRgb pixel) { return GrayLevel(static_cast<std::int32_t>(FromQRgb(pixel))); }

} // namespace

LevelMap MakeLevelMap(const QImage& shrunk, bool normalize, std::optional<double> gamma, bool invert)
{
    double lo = 0, hi = 255;
    if (normalize) {
        std::array<std::int64_t, 256> count {};
        for (int y = 0; y < shrunk.height(); ++y) {
            const QRgb* pixels = Row(shrunk, y);
            for (int x = 0; x < shrunk.width(); ++x)
                ++count[static_cast<size_t>(GrayOf(pixels[x]))];
        }
        const double total = static_cast<double>(shrunk.width()) * shrunk.height();
        // The lowest level with more than the share below it, from each end.
        auto percentile = [&](double share, bool fromTop) {
            double seen = 0;
            for (int i = 0; i <= 255; ++i) {
                const int level = fromTop ? 255 - i : i;
                seen += static_cast<double>(count[static_cast<size_t>(level)]);
                if (seen > share * total)
                    return level;
            }
            return fromTop ? 0 : 255;
        };
        const int low = percentile(0.005, false), high = percentile(0.005, true);
        if (high > low) {
            lo = low;
            hi = high;
        }
    }
    LevelMap map;
    for (int level = 0; level <= 255; ++level) {
        double v = std::clamp((level - lo) / (hi - lo), 0.0, 1.0);
        if (gamma)
            v = std::pow(v, 1.0 / *gamma);
        const auto out = static_cast<int>(std::lround(v * 255));
        map[static_cast<size_t>(level)] = static_cast<std::uint8_t>(invert ? 255 - out : out);
    }
    return map;
}

void ChooseGlyphs(const QImage& shrunk, const GlyphSet& glyphs, const LevelMap& levels, bool dither,
    const std::function<void(int, const std::int32_t*)>& row)
{
    auto levelOf = [&](QRgb pixel) { return levels[static_cast<size_t>(GrayOf(pixel))]; };
    const int w = shrunk.width();
    const int h = shrunk.height();
    std::vector<std::int32_t> chosen(static_cast<size_t>(w));
    if (!dither) {
        for (int y = 0; y < h; ++y) {
            const QRgb* pixels = Row(shrunk, y);
            for (int x = 0; x < w; ++x)
                chosen[static_cast<size_t>(x)] = glyphs.Lookup[levelOf(pixels[x])];
            row(y, chosen.data());
        }
        return;
    }
    std::vector<double> placeOf(glyphs.Glyphs.size());
    for (size_t g = 0; g < placeOf.size(); ++g)
        placeOf[g] = glyphs.levelOf(static_cast<std::int32_t>(g));
    // The error carried into this row and the next; one cell of margin on
    // either side spares the edge tests.
    std::vector<double> here(static_cast<size_t>(w) + 2), below(static_cast<size_t>(w) + 2);
    for (int y = 0; y < h; ++y) {
        const QRgb* pixels = Row(shrunk, y);
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(x) + 1;
            const double wanted = levelOf(pixels[x]) + here[i];
            const auto level = static_cast<size_t>(std::clamp(std::lround(wanted), 0L, 255L));
            const std::int32_t g = glyphs.Lookup[level];
            chosen[static_cast<size_t>(x)] = g;
            const double error = wanted - placeOf[static_cast<size_t>(g)];
            here[i + 1] += error * 7 / 16;
            below[i - 1] += error * 3 / 16;
            below[i] += error * 5 / 16;
            below[i + 1] += error * 1 / 16;
        }
        row(y, chosen.data());
        std::swap(here, below);
        std::fill(below.begin(), below.end(), 0.0);
    }
}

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

std::string LayoutText(std::string text, bool crlf, bool cp932)
{
    if (!crlf) {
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
    return cp932 ? Utf8ToCp932(text) : text;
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

namespace {

std::string PageHead(const ArtStyle& style)
{
    const QRgb back = style.invert ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
    const QRgb fore = style.invert ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    std::string out = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"";
    out += style.cp932 ? "shift_jis" : "utf-8";
    out += "\">\n<title>";
    AppendEscaped(out, style.title);
    // The rows as measured: every character a cell wide whatever the advance
    // the browser's font gives it ("ch", its width of "0"), a line the
    // cell's height, so the art keeps the picture's proportions in any
    // face the page falls back to.
    std::string families = CssString(style.face);
    if (!style.askedFace.isEmpty() && style.askedFace != style.face)
        families += ", " + CssString(style.askedFace);
    out += "</title>\n<!-- tones measured in " + Commented(style.face) + " " + std::to_string(style.points)
        + " pt, in a cell of " + std::to_string(style.cellWidth) + " x " + std::to_string(style.lineHeight)
        + " pixels at 96 dpi -->\n<style>\nbody { margin: 0; background: " + HexColour(back)
        + "; color: " + HexColour(fore) + "; }\npre { margin: 0 0 " + std::to_string(style.lineHeight)
        + "px 0; font-family: " + families + ", monospace; font-size: " + std::to_string(style.points)
        + "pt; line-height: " + std::to_string(style.lineHeight) + "px; letter-spacing: calc("
        + std::to_string(style.cellWidth)
        + "px - 1ch); font-kerning: none; font-variant-ligatures: none; font-synthesis: none; }\n</style>\n"
          "</head>\n<body>\n";
    return out;
}

} // namespace

std::string PageStart(const ArtStyle& style) { return style.cp932 ? Utf8ToCp932(PageHead(style)) : PageHead(style); }

std::string PageEnd(const ArtStyle&) { return "</body>\n</html>\n"; }

std::string WriteArt(const QImage& shrunk, const GlyphSet& glyphs, const ArtStyle& style)
{
    const int w = shrunk.width();
    const int h = shrunk.height();
    const bool html = style.format == ArtFormat::Html;
    const bool coloured = style.colour != ColourMode::None;
    // The colour a cell is written in, as the output can show it.
    auto shown = [&](QRgb pixel) -> QRgb {
        if (style.colour == ColourMode::Palette256)
            return PaletteColour(Palette256(pixel));
        return pixel | 0xFF000000u;
    };

    std::string out;
    if (html && !style.bare)
        out = PageHead(style);
    if (html)
        out += "<pre>";
    out.reserve(out.size() + static_cast<size_t>(w) * static_cast<size_t>(h) * (coloured ? 12 : 2));
    const LevelMap levels = MakeLevelMap(shrunk, style.normalize, style.gamma, style.invert);
    ChooseGlyphs(shrunk, glyphs, levels, style.dither, [&](int y, const std::int32_t* chosen) {
        if (y > 0 && style.crlf)
            out += "\r\n";
        const QRgb* row = Row(shrunk, y);
        std::optional<QRgb> current;
        for (int x = 0; x < w; ++x) {
            if (coloured) {
                const QRgb c = shown(row[x]);
                if (c != current) {
                    if (html) {
                        if (current)
                            out += "</span>";
                        out += "<span style=\"color:" + HexColour(c) + "\">";
                    } else if (style.colour == ColourMode::Palette256) {
                        out += "\x1b[38;5;" + std::to_string(Palette256(row[x])) + "m";
                    } else {
                        out += "\x1b[38;2;" + std::to_string(qRed(c)) + ";" + std::to_string(qGreen(c)) + ";"
                            + std::to_string(qBlue(c)) + "m";
                    }
                    current = c;
                }
            }
            const std::string& text = glyphs.Glyphs[static_cast<size_t>(chosen[x])].Text;
            if (html)
                AppendEscaped(out, text);
            else
                out += text;
        }
        if (current)
            out += html ? "</span>" : "\x1b[0m";
        if (!style.crlf)
            out += "\n";
    });
    if (html)
        out += "</pre>\n";
    if (html && !style.bare)
        out += PageEnd(style);
    return style.cp932 ? Utf8ToCp932(out) : out;
}

} // namespace mozarina

#pragma once

#include "colour.h"

#include <QFont>
#include <QImage>
#include <QString>
#include <string_view>

namespace mozarina {

inline constexpr std::uint32_t kSrcCopy = 0xCC0020;

// A picture surface in pixel scale with a persistent image: everything drawn
// goes into the image, which survives hiding; pixel reads see that image.
// Colours are 0x00BBGGRR. The image works at 96 dpi, so font sizes in points
// become pixels the same way everywhere.
class RasterSurface {
public:
    explicit RasterSurface(int width = 0, int height = 0, Colour back = 0xFFFFFF);

    int Width() const { return m_Image.width(); }
    int Height() const { return m_Image.height(); }
    // Resizing keeps the overlapping part of the image and fills new pixels
    // with the background colour. Negative sizes count as 0.
    void SetSize(int width, int height);

    Colour BackColor() const { return m_Back; }
    void SetBackColor(Colour c) { m_Back = c; }
    Colour ForeColor() const { return m_Fore; }
    void SetForeColor(Colour c) { m_Fore = c; }

    // The face name reads back as the face actually used (after the named
    // faces are mapped to installed ones, platform/fonts.h).
    QString FontName() const { return m_FontName; }
    void SetFontName(const QString& name);
    float FontSize() const { return m_FontSize; }
    void SetFontSize(float points);
    // The font object text is drawn and measured with.
    const QFont& Font() const { return m_Font; }

    bool Visible() const { return m_Visible; }
    void SetVisible(bool v) { m_Visible = v; }

    // Every pixel to the background colour; text position to (0, 0).
    void Clear();

    int CurrentX() const { return m_TextX; }
    int CurrentY() const { return m_TextY; }
    void SetTextPosition(int x, int y)
    {
        m_TextX = x;
        m_TextY = y;
    }
    // Draws UTF-8 text with its top-left corner at the text position, in the
    // font and foreground colour, glyph background untouched. CR LF (or a
    // lone LF) starts the next line at the left edge, one line height lower.
    // Afterwards the text position is at the start of the following line.
    void DrawText(std::string_view utf8);

    // The colour at (x, y); kNoPixel outside the image.
    Colour GetPixel(int x, int y) const;
    // Sets one pixel; outside the image nothing happens.
    void SetPixel(int x, int y, Colour c);

    // Scales the source rectangle of `source` into the destination rectangle
    // of this surface (raster operation source copy only; any other is
    // refused, as is a source rectangle outside the source). Every
    // destination pixel is the mean of the source area it covers, partial
    // pixels weighted by covered area, rounded half up; enlarging by the same
    // rule replicates pixels and mixes the two at a boundary (StretchRows in
    // stretch_copy.h). Destination pixels outside this surface are skipped.
    // One pass over the source, no allocation per pixel; large copies run on
    // several threads with exactly the same result.
    bool StretchCopy(int dx, int dy, int dw, int dh, const RasterSurface& source, int sx, int sy, int sw, int sh,
        std::uint32_t rop = kSrcCopy);

    // Shows a decoded picture at (0, 0); with `sizeToPicture` the surface
    // takes the picture's size first.
    void SetPicture(const QImage& picture, bool sizeToPicture = true);
    // The same, sizing the surface to the picture, which becomes the
    // surface's image itself when it is opaque RGB32 (no second copy of a
    // large picture is made).
    void SetPicture(QImage&& picture);

    // The persistent image (QImage::Format_RGB32) for showing and for fast
    // row access.
    const QImage& Image() const { return m_Image; }
    QImage& Image() { return m_Image; }

private:
    QImage m_Image;
    Colour m_Back;
    Colour m_Fore = 0x000000;
    QString m_FontName;
    float m_FontSize = 0;
    QFont m_Font;
    bool m_Visible = true;
    int m_TextX = 0;
    int m_TextY = 0;

    void UpdateFont();
};

// A blank RGB32 image at 96 dpi.
QImage MakeSurfaceImage(int width, int height, Colour fill);

} // namespace mozarina

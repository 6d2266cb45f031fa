// Quillet_m, the output window.
#pragma once

#include "engine/conversion_engine.h"
#include "platform/raster_surface.h"

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mozarina {

// The output window: the full-screen window "Dorvane", no frame, no
// taskbar entry, white. Shows its own persistent image (the character art)
// and, above it, the picture surface picOriginal; owns the two hidden
// surfaces the engine works on (picResized, the shrunk picture, and
// picCharScan, the scan cell). The control window asks for what it needs
// through the calls below and never touches the surfaces.
class Quillet_m : public QWidget {
    Q_OBJECT
public:
    Quillet_m();
    ~Quillet_m() override;

    // The load handler: covers the screen (its size read once, here), sets
    // up the scan cell at `fontSize` points, measures the glyphs into
    // `glyphs` (or takes them from the cache), builds the lookup and shows
    // the window.
    void Load(GlyphSet& glyphs, std::int32_t fontSize);
    // Closes for good; any other close request is refused, so the art is
    // never lost while the control window lives.
    void Unload();

    // The convert button's work: the picture shrunk into picResized,
    // `columns` wide in the scan cell's proportions, and its text by the
    // glyphs' lookup into `convertedText`, which is left as it was when no
    // text can be made. Then the window takes the scan cell's face at its
    // size rounded to whole points, shows the art and hides the picture.
    void ConvertAndShow(const GlyphSet& glyphs, std::int32_t columns, std::string& convertedText);
    // The size the next art is drawn in (the font-size bar); nothing is
    // measured again.
    void SetScanFontSize(float points);
    float ScanFontSize() const { return m_picCharScan.FontSize(); }
    // The face and size the art was drawn in, as the copy message names them.
    QString ArtFontName() const { return m_Surface.FontName(); }
    float ArtFontSize() const { return m_Surface.FontSize(); }
    // The face and size DrawArt draws in next.
    void SetArtFont(const QString& face, std::int32_t points);

    // Read-only views of the surfaces, for tests and measurements.
    // The art's image is made when first asked for here: the window draws
    // the art straight from its rows.
    const RasterSurface& Surface() const;
    const RasterSurface& picResized() const { return m_picResized; }
    const RasterSurface& picOriginal() const { return m_picOriginal; }
    const RasterSurface& picCharScan() const { return m_picCharScan; }

    // Clears the window's image and draws the art from its top-left corner;
    // the image reaches as far as the art does, at most over the screen.
    // Only the rows and columns that reach into the image are drawn: the
    // rest is cut off anyway, and art many screens tall would otherwise cost
    // seconds. The text position ends below the last row, drawn or not.
    void DrawArt(std::string_view art);
    // The picture of picOriginal; the surface takes the picture's size and
    // holds the picture itself, not a copy.
    void SetPicture(QImage picture);
    // Lets go, before a picture is decoded, of the window's image while no
    // art is drawn on it: a screen of white beside a large picture.
    void MakeRoomForPicture();
    void SetOriginalVisible(bool visible);
    bool OriginalVisible() const;
    // Shows what the surfaces now hold.
    void Refresh();

signals:
    // A picture file was dropped onto the window (DroppedPicture).
    void PictureDropped(const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    mutable RasterSurface m_Surface;
    // The art last drawn: the surface's font and colours then, its rows
    // and how far it reaches.
    struct Art {
        RasterSurface Style;
        std::string Text;
        std::vector<std::string_view> Lines;
        QSize Size;
        int LineHeight = 0;
    } m_Art;
    void DrawArtRows(RasterSurface& into, int top) const;
    RasterSurface m_picResized;
    RasterSurface m_picOriginal;
    RasterSurface m_picCharScan;
    QWidget* m_OriginalView = nullptr;
    QSize m_ScreenSize; // read once, by Load
    bool m_ArtDrawn = false;
    bool m_Unloading = false;
};

} // namespace mozarina

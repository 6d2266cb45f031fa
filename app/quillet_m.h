#pragma once

#include "quillet_b.h"

#include "platform/raster_surface.h"

#include <QImage>
#include <QWidget>
#include <string_view>

namespace mozarina {

// The full-screen output window "Dorvane": no frame, no taskbar entry,
// white. Shows its own persistent image (the character art) and, above it,
// the picture surface picOriginal; owns the two hidden surfaces the engine
// works on.
class Quillet_m : public QWidget {
    Q_OBJECT
public:
    explicit Quillet_m(Quillet_B& module);
    ~Quillet_m() override;

    // The load handler: covers the screen (its size read once, here), sets
    // up the scan cell at FontSizeSetting, measures the glyphs, builds the
    // lookup and shows the window.
    void Load();
    // Closes for good; any other close request is refused, so the art is
    // never lost while the control window lives.
    void Unload();

    RasterSurface& Surface() { return m_surface; }
    RasterSurface& picResized() { return m_picResized; }
    RasterSurface& picOriginal() { return m_picOriginal; }
    RasterSurface& picCharScan() { return m_picCharScan; }

    // Clears the window's image and draws the art from its top-left corner.
    // Only the rows and columns that reach into the image are drawn: the
    // rest is cut off anyway, and art many screens tall would otherwise cost
    // seconds. The text position ends below the last row, drawn or not.
    void DrawArt(std::string_view art);
    // The picture of picOriginal; the surface takes the picture's size and
    // holds the picture itself, not a copy.
    void SetPicture(QImage picture);
    void SetOriginalVisible(bool visible);
    bool OriginalVisible() const;
    // Shows what the surfaces now hold.
    void Refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Quillet_B& m_module;
    RasterSurface m_surface;
    RasterSurface m_picResized;
    RasterSurface m_picOriginal;
    RasterSurface m_picCharScan;
    QWidget* m_originalView = nullptr;
    bool m_unloading = false;
};

} // namespace mozarina

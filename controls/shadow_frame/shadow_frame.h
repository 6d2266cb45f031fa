#pragma once

#include "platform/colour.h"
#include "platform/property_store.h"
#include "platform/raster_surface.h"

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <span>

namespace mozarina {

// Values of FrameStyle; any other value paints only the background.
inline constexpr std::int32_t kRoundedCorners = 0;
inline constexpr std::int32_t kSquareCorners = 1;
// Values of BackColourIs; every non-zero value acts as kOwnColour.
inline constexpr std::int32_t kContainerColour = 0;
inline constexpr std::int32_t kOwnColour = 1;

// Highest ShadowDepth the property stores; larger values are stored as this.
inline constexpr int kMaxShadowDepth = 50;

// A 16-bit length in twips as whole pixels at 15 twips a pixel, rounded to
// the nearest, ties to even.
std::int16_t TwipsToPixels(std::int16_t twips);

// GFXFrameX, the shadowed frame: a container panel with a one-pixel
// outline, square or rounded corners and a soft drop shadow to the right
// and below. It paints its whole surface into an image it keeps, on every
// resize, every change of its container's back colour, every property
// write and every Refresh; its paint event only shows that image. Child
// widgets are ordinary Qt children drawn above it.
//
// The ambient back colour is the parent widget's Window palette colour
// (white when there is no parent); a palette or font change of the parent
// counts as a change of its ambient properties.
class GFXFrameX : public QWidget {
    Q_OBJECT

public:
    // Starts with the new-instance defaults (InitProperties) and paints
    // nothing until it is first sized, loaded or refreshed.
    explicit GFXFrameX(QWidget* parent = nullptr);
    ~GFXFrameX() override;

    // Each setter stores the value (clamped where noted), emits
    // PropertyChanged with the setting's name and repaints.
    std::int32_t FrameStyle() const { return m_FrameStyle; }
    void SetFrameStyle(std::int32_t style);
    // Stored clamped to 0..100.
    std::int16_t ShadowOpacity() const { return m_ShadowOpacity; }
    void SetShadowOpacity(int opacity);
    bool ShowShadow() const { return m_ShowShadow; }
    void SetShowShadow(bool show);
    // Stored clamped to 2..kMaxShadowDepth.
    std::int16_t ShadowDepth() const { return m_ShadowDepth; }
    void SetShadowDepth(int depth);
    Colour FillColour() const { return m_FillColour; }
    void SetFillColour(Colour colour);
    Colour BackColour() const { return m_BackColour; }
    void SetBackColour(Colour colour);
    std::int32_t BackColourIs() const { return m_BackColourIs; }
    void SetBackColourIs(std::int32_t source);
    Colour BorderColour() const { return m_BorderColour; }
    void SetBorderColour(Colour colour);
    // Width and height of the corner ellipse; stored clamped to 0..50.
    std::int16_t CornerDepth() const { return m_CornerDepth; }
    void SetCornerDepth(int depth);

    // Repaints the kept image at once from the settings, the current size
    // and the ambient back colour, then schedules it to be shown.
    void Refresh();

    // New-instance defaults; no notices, no repaint.
    void InitProperties();
    // Assigns the nine keys as stored (no clamping, no notices), missing keys
    // reading as their defaults, then repaints once. Values the paint cannot
    // handle are limited while painting only.
    void ReadProperties(const PropertyStore& store);
    // Writes the nine keys in store order; values equal to their default are
    // left out.
    void WriteProperties(PropertyStore& store) const;

    Colour AmbientBackColour() const;
    // The container tells that one of its ambient properties changed; the
    // name is not looked at.
    void AmbientChanged(const QString& name);

    // The kept image, as the last paint left it.
    const RasterSurface& Surface() const { return m_Surface; }
    // How many times the frame has painted its image (for tests).
    int PaintCount() const { return m_PaintCount; }

signals:
    void PropertyChanged(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The nine settings in the order the store keeps them; their keys,
    // defaults and limits are one table (Properties()).
    enum class Setting {
        FrameStyle,
        ShadowOpacity,
        ShowShadow,
        ShadowDepth,
        FillColour,
        BackColour,
        BackColourIs,
        BorderColour,
        CornerDepth
    };
    struct Property;
    static std::span<const Property> Properties();
    static const Property& PropertyOf(Setting setting);

    // Values come from the table: InitProperties sets them all.
    std::int32_t m_FrameStyle {};
    std::int16_t m_ShadowOpacity {};
    bool m_ShowShadow {};
    std::int16_t m_ShadowDepth {};
    Colour m_FillColour {};
    Colour m_BackColour {};
    std::int32_t m_BackColourIs {};
    Colour m_BorderColour {};
    std::int16_t m_CornerDepth {};

    RasterSurface m_Surface;
    int m_PaintCount = 0;
    QPointer<QWidget> m_WatchedContainer;

    std::int64_t ValueOf(const Property& property) const;
    void Assign(const Property& property, std::int64_t value);
    // A value in the form the store keeps it.
    static QVariant StoredForm(const Property& property, std::int64_t value);
    QVariant DefaultOf(const Property& property) const;
    // A property write: kept within the setting's limits, notified, repainted.
    void Write(Setting setting, std::int64_t value);
    // A setting as the paint may use it, whatever was loaded.
    std::int16_t Limited(Setting setting) const;
    void WatchContainer();
    void PaintFrame();
};

} // namespace mozarina

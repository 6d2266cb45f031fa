#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace mozarina {

// A pixel as pictures are decoded and shrunk: 0xAARRGGBB, the layout Qt's
// RGB32 and ARGB32 images keep too, so a surface's memory can be viewed as
// is.
using Argb = std::uint32_t;

constexpr unsigned ArgbRed(Argb p) { return (p >> 16) & 0xFFu; }
constexpr unsigned ArgbGreen(Argb p) { return (p >> 8) & 0xFFu; }
constexpr unsigned ArgbBlue(Argb p) { return p & 0xFFu; }
constexpr unsigned ArgbAlpha(Argb p) { return p >> 24; }
constexpr Argb MakeArgb(unsigned r, unsigned g, unsigned b, unsigned a = 0xFFu)
{
    return ((a & 0xFFu) << 24) | ((r & 0xFFu) << 16) | ((g & 0xFFu) << 8) | (b & 0xFFu);
}

// The engine's picture: rows of Argb. It either owns its memory or views
// memory that `keeper` holds alive (a surface's image), so no picture is
// copied where the desktop program and the engine meet. Copies share the
// pixels, as views do; copy() makes pixels of its own.
class Pixels {
public:
    Pixels() = default;

    // Pixels of its own, zero; null when the size is empty, too large for
    // an int index or cannot be had.
    static Pixels Make(int width, int height)
    {
        Pixels p;
        if (width <= 0 || height <= 0 || std::int64_t(width) * height > (std::int64_t(1) << 31) / 4)
            return p;
        std::size_t count = std::size_t(width) * std::size_t(height);
        std::shared_ptr<Argb[]> storage(new (std::nothrow) Argb[count]());
        if (!storage)
            return p;
        p.m_Data = storage.get();
        p.m_Keeper = std::move(storage);
        p.m_Width = width;
        p.m_Height = height;
        p.m_Stride = width;
        return p;
    }

    // Another's memory: `stride` pixels from one row to the next.
    static Pixels View(Argb* data, int width, int height, std::ptrdiff_t stride, std::shared_ptr<const void> keeper)
    {
        Pixels p;
        if (!data || width <= 0 || height <= 0 || stride < width)
            return p;
        p.m_Data = data;
        p.m_Keeper = std::move(keeper);
        p.m_Width = width;
        p.m_Height = height;
        p.m_Stride = stride;
        return p;
    }

    bool IsNull() const { return m_Data == nullptr; }
    int Width() const { return m_Width; }
    int Height() const { return m_Height; }
    std::ptrdiff_t Stride() const { return m_Stride; }

    Argb* Row(int y) { return m_Data + std::ptrdiff_t(y) * m_Stride; }
    const Argb* Row(int y) const { return m_Data + std::ptrdiff_t(y) * m_Stride; }
    Argb Pixel(int x, int y) const { return Row(y)[x]; }

    void Fill(Argb value)
    {
        for (int y = 0; y < m_Height; ++y)
            for (Argb *p = Row(y), *end = p + m_Width; p != end; ++p)
                *p = value;
    }

    Pixels Copy() const
    {
        Pixels p = Make(m_Width, m_Height);
        for (int y = 0; y < p.m_Height; ++y)
            for (int x = 0; x < m_Width; ++x)
                p.Row(y)[x] = Row(y)[x];
        return p;
    }

private:
    Argb* m_Data = nullptr;
    std::shared_ptr<const void> m_Keeper;
    int m_Width = 0;
    int m_Height = 0;
    std::ptrdiff_t m_Stride = 0;
};

} // namespace mozarina

#pragma once

#include <QImage>
#include <cstdint>

namespace mozarina {

// A made-up picture with gradients and noise, so that its JPEG has real
// data in every block and neighbouring rows differ.
inline QImage NoisyPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    std::uint32_t noise = 7;
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            row[x] = qRgb((x / 7 + y) & 255, (y * 3 / 11) & 255, int(noise >> 25));
        }
    }
    return image;
}

} // namespace mozarina

#pragma once

#include "conversion_engine.h"

#include <QByteArrayView>
#include <QString>
#include <cstdint>

namespace mozarina {

// The glyph table measured for a face and size, kept between runs of both
// programs in $XDG_CACHE_HOME/mozarina/ (~/.cache/mozarina when unset), so
// that a run with a table cached needs no GUI application and no scan.
//
// An entry is keyed by everything the scan depends on: a format version
// (kGlyphCacheVersion), Qt's version, the mapped face, the point size, the
// resolution, the font file fontconfig gives for the face (its resolved
// path, size and modification time), fontconfig's configuration files and
// its usual font folders with the folders directly in them, where a font
// that fontconfig would now pick instead is most likely added.
// An entry whose key no longer matches, or that does not read back whole,
// is ignored and measured anew; entries are written beside and renamed.

// Bump whenever the scan's drawing or measuring changes.
inline constexpr int kGlyphCacheVersion = 4;

// What the scan gives: the cell and both tones of every code.
struct GlyphMeasure {
    std::int32_t CellW = 0;
    std::int32_t CellH = 0;
    std::array<float, 256> Table {}; // ConversionEngine::GlyphTable
    std::array<float, 256> Means {}; // ConversionEngine::MeanTable
    std::array<float, 256> Grains {}; // ConversionEngine::GrainTable
};

// The cached measure of `face` (a face name as the program asks for it,
// mapped to an installed font as for drawing) at
// `points`, or nullopt. Needs no GUI application.
std::optional<GlyphMeasure> CachedGlyphs(const QString& face, std::int32_t points);
// Keeps a measure that a scan has just made (a usable one only); a failure
// to write is silent, the next run measures again.
void CacheGlyphs(const QString& face, std::int32_t points, const GlyphMeasure& measure);

// An entry's last line, "sum" and a checksum of the body above it. A
// damaged entry fails it; one whose key is stale passes it and fails on
// the key.
QByteArray GlyphEntrySumLine(QByteArrayView body);

// Both programs' use: the scan face (kScanFace) at `points` taken from the
// cache into `engine`, with min, max and the lookup (false when it is not
// cached); or scanned in `cell` (ScanGlyphs, whose font the caller has
// set) and kept for the next run.
bool TakeCachedGlyphs(ConversionEngine& engine, std::int32_t points);
void ScanAndKeepGlyphs(ConversionEngine& engine, RasterSurface& cell, std::int32_t points);

// The engine's measure, and an engine from one: min and max over codes
// 31..255 as the scan finds them, the lookup built.
GlyphMeasure MeasureOf(const ConversionEngine& engine);
void TakeMeasure(ConversionEngine& engine, const GlyphMeasure& measure);

} // namespace mozarina

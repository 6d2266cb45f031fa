#pragma once

#include "engine/glyph_set.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mozarina {

// Measured glyph sets kept between runs of both programs in
// $XDG_CACHE_HOME/mozarina/ (~/.cache/mozarina when unset), so that a run
// with its set cached needs no GUI application, no Qt and no scan.
//
// An entry is keyed by everything the measuring depends on: a format version
// (kGlyphCacheVersion), the Qt the glyphs were drawn with (its version and
// its library file), the mapped face, the point size, the resolution, the
// candidates, the font file fontconfig gives for the face (its resolved
// path, size and modification time), fontconfig's configuration files and
// its usual font folders with the folders directly in them, where a font
// that fontconfig would now pick instead is most likely added.
// An entry whose key no longer matches, or that does not read back whole,
// is ignored and measured anew; entries are written beside and renamed.

// Bump whenever the measuring's drawing or the entry's layout changes.
inline constexpr int kGlyphCacheVersion = 5;

// The cached set of `candidates` in `face` (a face name as the program asks
// for it, mapped to an installed font as for drawing) at `points`, its
// lookup made by `measure`; or nullopt.
std::optional<GlyphSet> CachedGlyphs(const std::string& face, std::int32_t points,
    const GlyphCandidates& candidates = CodeTableCandidates(), ToneMeasure measure = ToneMeasure::White);
// Keeps a set that has just been measured (a usable one only); a failure
// to write is silent, the next run measures again.
void CacheGlyphs(const std::string& face, std::int32_t points, const GlyphSet& set,
    const GlyphCandidates& candidates = CodeTableCandidates());

// An entry's last line, "sum" and a checksum of the body above it. A
// damaged entry fails it; one whose key is stale passes it and fails on
// the key.
std::string GlyphEntrySumLine(std::string_view body);

// The family fontconfig gives for "monospace" (a terminal's likely font, and
// where symbols the face lacks are taken from first); empty when it gives
// none. Kept in the cache too, under fontconfig's version, the language,
// its configuration and the font folders as above: asking fontconfig
// loads its whole configuration, which takes milliseconds.
std::string MonospaceFamily();

// Both programs' use: the desktop program's table of the scan face
// (kScanFace) at `points` taken from the cache into `set`, the lookup
// built; false when it is not cached.
bool TakeCachedGlyphs(GlyphSet& set, std::int32_t points);

} // namespace mozarina

#pragma once

// Glyphs measured in a font, through a table of plain functions: the Qt
// side (engine/glyph_scan.cpp) fills it, and the command line reaches it
// only when a set is not cached.

#include "engine/glyph_set.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mozarina {

// A set to measure: the face as asked for (mapped to an installed one as
// for drawing), the size in points, the candidates and the tone the lookup
// is made by.
struct GlyphRequest {
    std::string Face;
    float Points = 0.0f;
    GlyphCandidates Candidates;
    ToneMeasure Measure = ToneMeasure::White;
};

// What measuring gives: the set (its lookup built) and the candidates left
// out as undrawable.
struct MeasuredGlyphs {
    GlyphSet Set;
    std::vector<std::string> Undrawable;
};

// A cell's size in pixels: the extent of "A" in a font.
struct CellSize {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
};

// The measuring functions. Each makes the GUI application it needs when
// there is none (Qt's offscreen platform unless QT_QPA_PLATFORM says
// otherwise) and keeps it for the process.
struct GlyphMeasuring {
    // The desktop program's table for the face at `points`.
    GlyphSet (*MeasureTable)(const char* face, float points);
    // Any candidates.
    MeasuredGlyphs (*MeasureCandidates)(const GlyphRequest& request);
    // Whether fontconfig knows the family, as FontFamilyExists.
    bool (*FamilyExists)(const char* family);
    // The cell of the face at `points`, as the set measured there has it;
    // (0, 0) when no font can be measured.
    CellSize (*CellExtent)(const char* face, float points);
    // The name of the platform Qt runs on, for a message when it has no
    // fonts.
    const char* (*PlatformName)();
};

// The functions on Qt, exported under this name by the library that
// holds them.
extern "C" const GlyphMeasuring* mozarina_glyph_measuring();

} // namespace mozarina

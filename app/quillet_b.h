// Quillet_B, the state the whole run shares.
#pragma once

#include "engine/glyph_set.h"
#include "settings_store.h"

namespace mozarina {

// The run's shared state: the values the whole run shares, the settings,
// the last art, and the measured glyph table with its lookup.
struct Quillet_B {
    AppState State;
    GlyphSet Glyphs; // GlyphTable, GlyphMin, GlyphMax, GrayLookup
};

} // namespace mozarina

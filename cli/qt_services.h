// What mozarina-convert takes from Qt, in a module of ours that is loaded
// only when it is needed (glyphs not cached yet, a picture only Qt's
// readers decode), so that a run without that need maps no Qt library at
// all. This header is the whole of the
// module's interface: the program and the module are built together, and
// the table's version and size tell a module of another build.
#pragma once

#include "engine/decoding/foreign_decoder.h"
#include "engine/glyph_measuring.h"

#include <cstdint>
#include <string>

namespace mozarina {

// Raised whenever a slot of QtServices or a type it takes changes.
inline constexpr std::uint32_t kQtServicesVersion = 1;

// The module's table: glyphs measured in fonts (which makes the GUI
// application on first use, on Qt's offscreen platform unless
// QT_QPA_PLATFORM says otherwise; a platform Qt cannot start ends the
// process with status 1 and one line) and Qt's readers for BMP and ICO
// (from any thread, with no GUI application).
struct QtServices {
    std::uint32_t Version;
    std::uint32_t Size; // sizeof(QtServices)
    GlyphMeasuring Glyphs;
    ForeignDecoder DecodeForeign;
};

// The module's one exported function; its name as dlsym looks it up.
extern "C" const QtServices* mozarina_qt_services();
inline constexpr char kQtServicesEntry[] = "mozarina_qt_services";

// Why the module cannot be had: the path it was looked for at and the
// reason, for one line of complaint.
struct QtServicesFailure {
    std::string Path;
    std::string Reason;
};

// The module, loaded on the first call from any thread, from where it is
// installed beside the program (found by the program's own path, never by
// the current folder or the environment); or nothing, with `failure`.
const QtServices* LoadQtServices(QtServicesFailure& failure);

} // namespace mozarina

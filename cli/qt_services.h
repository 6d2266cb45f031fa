// What mozarina-convert takes from Qt, in a module of ours that is loaded
// only when it is needed (a glyph-cache miss, a chosen font or set of
// characters, a picture only Qt's readers decode), so that a run without
// that need maps no Qt library at all. This header is the whole of the
// module's interface: the program and the module are built together, and
// the table's version and size tell a module of another build.
#pragma once

#include "engine/decoding/foreign_decoder.h"
#include "engine/glyph_cache.h"
#include "engine/glyph_set.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mozarina {

// Raised whenever a slot of QtServices or a type it takes changes.
inline constexpr std::uint32_t kQtServicesVersion = 1;

// The cell the glyphs are measured in, once its font is set: the face
// that font resolved to, the extent of "A" (0 x 0 when no font can be
// measured) and the size in points.
struct QtCell {
    std::string face;
    int width = 0;
    int height = 0;
    int points = 0;
    std::string platform; // Qt's platform, for the message when there is no font
};

// The module's table of services. Every slot but decodeForeign starts the GUI application
// (on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise) when
// it is not running yet; a platform Qt cannot start ends the process with
// status 1 and one line.
struct QtServices {
    std::uint32_t version;
    std::uint32_t size; // sizeof(QtServices)
    // Whether `family` is installed; also true when no font is (the cell's
    // extent then tells that nothing can be measured).
    bool (*fontFamilyKnown)(const std::string& family);
    // Sets the measuring cell's font to `family` at `points`, or, with
    // `cellHeight` (pixels), at the size whose cell is nearest that tall.
    QtCell (*openCell)(const std::string& family, int points, std::optional<double> cellHeight);
    // The scan of codes 31..255 in the open cell, kept in the glyph cache
    // for the next run at `points`.
    GlyphMeasure (*scanCodePage)(int points);
    // MeasureGlyphs of `candidates` in the open cell.
    GlyphSet (*measureGlyphs)(
        const std::vector<std::string>& candidates, ToneMeasure measure, std::vector<std::string>* undrawable);
    // Ends the GUI application and the cell; the slots start them again.
    void (*close)();
    // BMP and ICO by Qt's readers, from any thread; needs no GUI
    // application and starts none.
    ForeignDecoder decodeForeign;
};

// The module's one exported function; its name as dlsym looks it up.
extern "C" const QtServices* mozarina_qt_services();
inline constexpr char kQtServicesEntry[] = "mozarina_qt_services";

// Why the module cannot be had: the path it was looked for at and the
// reason, for one line of complaint.
struct QtServicesFailure {
    std::string path;
    std::string reason;
};

// The module, loaded on the first call from any thread, from where it is
// installed beside the program (found by the program's own path, never by
// the current folder or the environment); or nothing, with `failure`.
const QtServices* LoadQtServices(QtServicesFailure& failure);

} // namespace mozarina

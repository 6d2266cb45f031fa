#pragma once

#include "platform/property_store.h"

#include <QString>
#include <vector>

namespace mozarina {

// The saved settings of a form's user controls: one property store per
// control instance, in the order the text lists them.
struct SavedControl {
    QString Name;
    PropertyStore Properties;
};

// Reads the text form a form keeps its controls' settings in:
//   [instance name]
//   Key = value          ; "True"/"False", integers, decimals, else text
//   Font.Name = ...      ; dotted keys gather into one map-valued "Font"
// Blank lines and lines starting with ";" are skipped; a line outside a
// section or without "=" is ignored.
std::vector<SavedControl> ParseSavedLayout(const QString& text);

// The store of `name` (case-insensitive), or an empty store.
PropertyStore SavedPropertiesOf(const std::vector<SavedControl>& layout, const QString& name);

} // namespace mozarina

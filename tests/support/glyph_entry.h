#pragma once

#include "engine/glyph_cache.h"

#include <QByteArray>
#include <string_view>

namespace mozarina {

// A glyph-cache entry whose body a test has edited, with its sum line made
// anew: the checksum passes, so only the key can refuse it.
inline QByteArray Resummed(const QByteArray& entry)
{
    const QByteArray body = entry.left(entry.lastIndexOf("sum "));
    return body + QByteArray::fromStdString(GlyphEntrySumLine(std::string_view(body.constData(), size_t(body.size()))));
}

} // namespace mozarina

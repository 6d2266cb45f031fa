/*
 * Looks a requested font name up in a short fixed list and returns its replacement, or the name
 * itself when nothing matches.
 */
#include "face_names.h"

#include <algorithm>
#include <cctype>

namespace mozarina {

namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    // Sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

std::string MappedFace(std::string_view namedFace)
{
    if (SameIgnoringCase(namedFace, "Lucida Console"))
        return "IPAGothic";
    if (namedFace == "ＭＳ Ｐゴシック" || namedFace == "MS PGothic")
        return "IPAPGothic";
    if (namedFace == "ＭＳ ゴシック" || namedFace == "MS Gothic")
        return "IPAGothic";
    if (SameIgnoringCase(namedFace, "Verdana"))
        return "DejaVu Sans";
    return std::string(namedFace);
}

} // namespace mozarina

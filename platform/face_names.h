#pragma once

#include <string>
#include <string_view>

namespace mozarina {

// Every surface works at a fixed 96 dots per inch, so a point is 4/3 pixel
// on screen and off.
inline constexpr int kDotsPerInch = 96;

// The faces the program names are not installed here, and fontconfig would
// swap "Lucida Console" for a proportional face. Each is mapped to an
// installed face that does the same job: "Lucida Console" to the
// fixed-pitch IPAGothic (every ASCII and half-width katakana character one
// cell wide), "ＭＳ Ｐゴシック" to IPAPGothic, "Verdana" to DejaVu Sans.
// Other names pass through unchanged. UTF-8.
std::string MappedFace(std::string_view namedFace);

} // namespace mozarina

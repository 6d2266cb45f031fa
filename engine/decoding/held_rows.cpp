// The rows of a picture held whole in memory.
#include "picture_rows.h"

#include <algorithm>

namespace mozarina {

HeldRows::HeldRows(Pixels image)
    : m_Image(std::move(image))
{
}

bool HeldRows::ReadRow(Argb* row)
{
    if (m_Next >= Height())
        return false;
    std::copy_n(HeldRow(m_Next++), Width(), row);
    return true;
}

bool HeldRows::SkipRows(int count)
{
    if (count < 0 || count > Height() - m_Next)
        return false;
    m_Next += count;
    return true;
}

const Argb* HeldRows::HeldRow(int y) const { return y >= 0 && y < Height() ? m_Image.Row(y) : nullptr; }

} // namespace mozarina

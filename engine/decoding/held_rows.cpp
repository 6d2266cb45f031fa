// The rows of a picture held whole in memory.
#include "picture_rows.h"

#include <algorithm>

namespace mozarina {

HeldRows::HeldRows(Pixels image)
    : m_image(std::move(image))
{
}

bool HeldRows::readRow(Argb* row)
{
    if (m_next >= height())
        return false;
    std::copy_n(heldRow(m_next++), width(), row);
    return true;
}

bool HeldRows::skipRows(int count)
{
    if (count < 0 || count > height() - m_next)
        return false;
    m_next += count;
    return true;
}

const Argb* HeldRows::heldRow(int y) const { return y >= 0 && y < height() ? m_image.row(y) : nullptr; }

} // namespace mozarina

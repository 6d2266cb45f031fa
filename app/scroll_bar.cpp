#include "scroll_bar.h"

namespace mozarina {

HScrollBar::HScrollBar(int minimum, int maximum, int position, QWidget* parent)
    : QScrollBar(Qt::Horizontal, parent)
{
    setRange(minimum, maximum);
    setValue(position);
    setSingleStep(1);
    setPageStep(1);
    // Without tracking a drag reports only through sliderMoved and the value
    // settles once, on release: one Change per drag.
    setTracking(false);
    // The bars are reached with Tab like every other control of the window.
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractSlider::valueChanged, this, &HScrollBar::Change);
    connect(this, &QAbstractSlider::sliderMoved, this, &HScrollBar::Scroll);
}

bool HScrollBar::SetPosition(int position)
{
    if (position < minimum() || position > maximum())
        return false;
    setValue(position);
    return true;
}

} // namespace mozarina

#include "scroll_bar.h"

#include <QProxyStyle>

namespace mozarina {

namespace {

// A square thumb, as high as the bar: the style's own minimum would leave a
// 300-value bar of this width a few pixels of travel.
class SquareThumbStyle final : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_ScrollBarSliderMin && widget)
            return widget->height();
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

HScrollBar::HScrollBar(int minimum, int maximum, int position, QWidget* parent)
    : QScrollBar(Qt::Horizontal, parent)
{
    auto* style = new SquareThumbStyle;
    style->setParent(this);
    setStyle(style);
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

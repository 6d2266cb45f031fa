#include "scroll_bar.h"

#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <iterator>
#include <utility>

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

void HScrollBar::keyPressEvent(QKeyEvent* event)
{
    // Qt's scroll bar inverts its controls, so its Left and Right would go
    // against the arrows drawn on the bar. The actions are the ones its
    // arrows and track trigger, so the same Change follows.
    static constexpr std::pair<int, SliderAction> kKeys[] = {
        { Qt::Key_Left, SliderSingleStepSub },
        { Qt::Key_Up, SliderSingleStepSub },
        { Qt::Key_Right, SliderSingleStepAdd },
        { Qt::Key_Down, SliderSingleStepAdd },
        { Qt::Key_PageUp, SliderPageStepSub },
        { Qt::Key_PageDown, SliderPageStepAdd },
        { Qt::Key_Home, SliderToMinimum },
        { Qt::Key_End, SliderToMaximum },
    };
    const auto* key
        = std::find_if(std::begin(kKeys), std::end(kKeys), [event](const auto& k) { return k.first == event->key(); });
    if (key == std::end(kKeys)) {
        QScrollBar::keyPressEvent(event);
        return;
    }
    if (isSliderDown()) {
        event->ignore();
        return;
    }
    triggerAction(key->second);
    event->accept();
}

void HScrollBar::paintEvent(QPaintEvent* event)
{
    QScrollBar::paintEvent(event);
    if (!hasFocus())
        return;
    // The dotted focus rectangle of the buttons, every other pixel inverted,
    // one pixel inside the thumb's edge, so it shows on any colour.
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect thumb = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    const QRect mark = thumb.adjusted(2, 2, -2, -2);
    if (mark.width() < 2 || mark.height() < 2)
        return;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.setPen(Qt::white);
    auto dot = [&](int x, int y) {
        if ((x + y) % 2 == 0)
            painter.drawPoint(x, y);
    };
    for (int x = mark.left(); x <= mark.right(); ++x) {
        dot(x, mark.top());
        dot(x, mark.bottom());
    }
    for (int y = mark.top() + 1; y < mark.bottom(); ++y) {
        dot(mark.left(), y);
        dot(mark.right(), y);
    }
}

} // namespace mozarina

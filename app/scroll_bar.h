#pragma once

#include <QScrollBar>

namespace mozarina {

// A horizontal scroll bar whose events the control window's handlers count
// on, unlike Qt's: a position outside the range is refused
// (the bar keeps its position and raises nothing) instead of being clamped;
// `Change` comes once for every position the bar settles on (an arrow or
// track click, a key, the end of a drag, a program write of a different
// value) and `Scroll` repeatedly while the thumb is dragged. Arrows, track
// clicks and keys all move by one; Home and End go to the ends. While it
// has the focus a dotted rectangle inside the thumb shows it.
class HScrollBar : public QScrollBar {
    Q_OBJECT
public:
    HScrollBar(int minimum, int maximum, int position, QWidget* parent = nullptr);

    // The position the user sees: while the thumb is dragged, where it is.
    int Position() const { return sliderPosition(); }
    // False, with nothing changed, when `position` lies outside the range.
    bool SetPosition(int position);
    bool Accepts(int position) const { return position >= minimum() && position <= maximum(); }

signals:
    void Change();
    void Scroll();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace mozarina

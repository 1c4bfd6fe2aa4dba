#include "toolkit/ScrollIndicatorStyle.h"

#include <QPainter>
#include <QStyleOptionSlider>
#include <algorithm>

namespace toolkit {

namespace {

// The handle along the bar: its start and length, in pixels from the bar's start.
std::pair<int, int> handleSpan(const QStyleOptionSlider& slider, int length) {
    const qint64 range = static_cast<qint64>(slider.maximum) - slider.minimum;
    const qint64 page = std::max(1, slider.pageStep);
    int handle = range <= 0 ? length : static_cast<int>(length * page / (range + page));
    handle = std::clamp(handle, std::min(length, ScrollIndicatorStyle::minimumHandle), length);
    const int start = QStyle::sliderPositionFromValue(slider.minimum, slider.maximum, slider.sliderPosition,
                                                      length - handle, slider.upsideDown);
    return {start, handle};
}

} // namespace

int ScrollIndicatorStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                      const QWidget* widget) const {
    switch (metric) {
    case PM_ScrollBarExtent:
        return extent;
    case PM_ScrollBarSliderMin:
        return minimumHandle;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QRect ScrollIndicatorStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                           SubControl sub, const QWidget* widget) const {
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !slider)
        return QProxyStyle::subControlRect(control, option, sub, widget);
    const QRect bar = slider->rect;
    const bool vertical = slider->orientation == Qt::Vertical;
    const int length = vertical ? bar.height() : bar.width();
    const auto [start, handle] = handleSpan(*slider, length);
    // Spans along the bar, turned into rectangles across its whole width.
    const auto along = [&](int from, int size) {
        return vertical ? QRect(bar.left(), bar.top() + from, bar.width(), size)
                        : QRect(bar.left() + from, bar.top(), size, bar.height());
    };
    switch (sub) {
    case SC_ScrollBarGroove:
        return bar;
    case SC_ScrollBarSlider:
        return along(start, handle);
    case SC_ScrollBarSubPage:
        return along(0, start);
    case SC_ScrollBarAddPage:
        return along(start + handle, length - start - handle);
    default:
        return {}; // no arrow buttons, no first or last buttons
    }
}

void ScrollIndicatorStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                              QPainter* painter, const QWidget* widget) const {
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !slider) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const bool pressed = (slider->state & State_Sunken) && (slider->activeSubControls & SC_ScrollBarSlider);
    const bool hovered = slider->state & State_MouseOver;
    // A thin handle inside a margin; under the mouse it widens and darkens.
    const int margin = pressed || hovered ? 1 : 2;
    QRect handle = subControlRect(control, option, SC_ScrollBarSlider, widget);
    handle.adjust(margin, margin, -margin, -margin);
    const qreal radius = (slider->orientation == Qt::Vertical ? handle.width() : handle.height()) / 2.0;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, pressed ? 140 : hovered ? 110 : 80));
    painter->drawRoundedRect(QRectF(handle), radius, radius);
    painter->restore();
}

} // namespace toolkit

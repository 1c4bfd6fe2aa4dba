#pragma once

#include <QProxyStyle>

namespace toolkit {

// A slim scroll bar that floats over the rows, like a phone's scroll
// indicator: a rounded handle and no track or arrow buttons. It is dragged,
// clicked and wheeled like any scroll bar. Its few solid shapes cost far
// less to draw than a full-height styled track, which is drawn again each
// time the list grows.
class ScrollIndicatorStyle : public QProxyStyle {
public:
    static constexpr int extent = 10;
    static constexpr int minimumHandle = 36;

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
};

} // namespace toolkit

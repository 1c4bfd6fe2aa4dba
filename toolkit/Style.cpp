#include "toolkit/Style.h"

#include <QApplication>
#include <algorithm>

namespace toolkit {

QFont systemFont(qreal points, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(std::max(1, qRound(points)));
    font.setWeight(weight);
    return font;
}

QColor rgba(double red, double green, double blue, double alpha) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                            static_cast<float>(alpha));
}

QColor secondaryLabelColor() {
    return QColor(60, 60, 67, qRound(0.6 * 255));
}

QColor disabledLabelColor() {
    return QColor(60, 60, 67, qRound(0.3 * 255));
}

QColor systemBlue() {
    return QColor(0, 122, 255);
}

QColor systemRed() {
    return QColor(255, 59, 48);
}

} // namespace toolkit

#pragma once

#include <QColor>
#include <QFont>

// Fonts and colours in the units the screens are written in: layout points
// (one point is one pixel here) and colour components between 0 and 1.
namespace toolkit {

// The application font at a size in points, mapped 1:1 to pixels so that
// fonts scale with the same points as the layout distances.
QFont systemFont(qreal points, QFont::Weight weight = QFont::Normal);

QColor rgba(double red, double green, double blue, double alpha);

// UIKit's secondary label colour: RGB 60, 60, 67 at alpha 0.6.
QColor secondaryLabelColor();

// UIKit's tertiary label colour, the grey of disabled titles: RGB 60, 60, 67
// at alpha 0.3.
QColor disabledLabelColor();

// UIKit's system blue, the tint of bar buttons and alert actions.
QColor systemBlue();

// UIKit's system red, the colour of destructive actions.
QColor systemRed();

} // namespace toolkit

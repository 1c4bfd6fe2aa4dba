/*
 * Fills one palette by running the same list of roles over the active, inactive and disabled
 * groups. The groups differ only in the text colour handed to setGroup, so a role added to that
 * list reaches all three at once.
 */
#include "toolkit/LightPalette.h"

#include "toolkit/Style.h"

namespace toolkit {

namespace {

// Black and white, and greys that read on white at 4.5:1 or more.
constexpr QRgb label = qRgb(0, 0, 0);
constexpr QRgb paper = qRgb(255, 255, 255);
constexpr QRgb placeholder = qRgb(110, 110, 115);
constexpr QRgb disabled = qRgb(142, 142, 147);

// `text` goes to WindowText, Text and ButtonText. The other roles ignore it: placeholder and
// tooltip texts keep their colour in a disabled widget too.
void setGroup(QPalette& palette, QPalette::ColorGroup group, QRgb text) {
    // Two scales meet below: the calls to rgba give colours as fractions of 1, those to QColor as
    // 0 to 255, where an alpha of 76 is about 30%.
    const auto set = [&](QPalette::ColorRole role, const QColor& color) {
        palette.setColor(group, role, color);
    };
    set(QPalette::Window, rgba(0.95, 0.96, 0.98, 1));
    set(QPalette::WindowText, text);
    set(QPalette::Base, paper);
    set(QPalette::AlternateBase, rgba(0.95, 0.96, 0.98, 1));
    set(QPalette::Text, text);
    set(QPalette::PlaceholderText, placeholder);
    set(QPalette::Button, QColor(239, 239, 244));
    set(QPalette::ButtonText, text);
    set(QPalette::BrightText, paper);
    set(QPalette::Light, paper);
    set(QPalette::Midlight, QColor(229, 229, 234));
    set(QPalette::Mid, QColor(199, 199, 204));
    set(QPalette::Dark, QColor(142, 142, 147));
    set(QPalette::Shadow, QColor(0, 0, 0, 76));
    set(QPalette::Highlight, rgba(0.11, 0.31, 0.85, 1));
    set(QPalette::HighlightedText, paper);
    set(QPalette::Link, rgba(0.11, 0.31, 0.85, 1));
    set(QPalette::LinkVisited, rgba(0.35, 0.2, 0.7, 1));
    set(QPalette::ToolTipBase, paper);
    set(QPalette::ToolTipText, label);
}

} // namespace

QPalette lightPalette() {
    QPalette palette;
    // An unfocused window keeps its colours, as the screens' fixed ones do.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        setGroup(palette, group, label);
    setGroup(palette, QPalette::Disabled, disabled);
    return palette;
}

} // namespace toolkit

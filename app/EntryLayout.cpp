/*
 * Stacks up to five items from the top down, by their position in m_items. The order of adding
 * therefore decides which spacing an item gets, and items past the fifth are kept but never placed
 * here. sizeHint() and setGeometry() each walk the same spacings, so a change to one has to be
 * made in the other.
 */
#include "EntryLayout.h"

#include <QWidget>
#include <algorithm>
#include <toolkit/WindowSize.h>

EntryLayout::EntryLayout(QWidget* parent)
    : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
}

EntryLayout::~EntryLayout() {
    // The layout owns its items; takeAt() returns null once the list is empty, which ends the
    // loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void EntryLayout::addItem(QLayoutItem* item) {
    m_items.append(item);
}

QLayoutItem* EntryLayout::itemAt(int index) const {
    return m_items.value(index);
}

QLayoutItem* EntryLayout::takeAt(int index) {
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int EntryLayout::count() const {
    return static_cast<int>(m_items.size());
}

QSize EntryLayout::sizeHint() const {
    // A phone-width column; the height is what the items need at that width.
    constexpr int width = toolkit::defaultWindowSize.width();
    int height = titleTop;
    const int spacings[] = {0, hintSpacing, exampleSpacing, pasteSpacing, problemSpacing};
    for (int i = 0; i < std::min(count(), 5); ++i) {
        QLayoutItem* item = m_items.at(i);
        // Wrapped text grows taller as its column narrows, so items below the title are measured
        // at the width setGeometry() would give them.
        const int itemWidth = i == 0 ? item->sizeHint().width() : width - 2 * sideMargin;
        height += spacings[i] +
                  (item->hasHeightForWidth() ? item->heightForWidth(itemWidth) : item->sizeHint().height());
    }
    return {width, height};
}

QSize EntryLayout::minimumSize() const {
    // The labels overflow rather than hold the window open, as anchored views do.
    return {0, 0};
}

void EntryLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    int y = rect.top() + titleTop;
    if (QLayoutItem* title = itemAt(0)) {
        const QSize size = title->sizeHint();
        title->setGeometry(
            QRect(rect.left() + (rect.width() - size.width()) / 2, y, size.width(), size.height()));
        y += size.height();
    }
    // A rect 400 wide leaves 344, and one under 56 leaves 0, not a negative width. With a title 40
    // high, the second item starts 80 + 40 + 16 = 136 below the top.
    const int width = std::max(0, rect.width() - 2 * sideMargin);
    const int spacings[] = {hintSpacing, exampleSpacing, pasteSpacing, problemSpacing};
    for (int i = 1; i < std::min(count(), 5); ++i) {
        QLayoutItem* item = m_items.at(i);
        y += spacings[i - 1];
        const int height =
            item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
        item->setGeometry(QRect(rect.left() + sideMargin, y, width, height));
        y += height;
    }
}

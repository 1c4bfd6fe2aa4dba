#pragma once

#include <QLayout>
#include <QList>

// The entry screen's anchoring, as a layout: the first item (title) keeps its
// natural size, centred horizontally 80 points below the top of the safe area;
// the second (hint) 16 below it and the third (example link) 24 below that,
// both spanning the width between 28-point margins. A fourth (the paste row)
// follows 24 below and a fifth (its problem line) 8 below that, at the same
// margins. Nothing is tied to the bottom.
class EntryLayout : public QLayout {
public:
    static constexpr int titleTop = 80;
    static constexpr int hintSpacing = 16;
    static constexpr int exampleSpacing = 24;
    static constexpr int sideMargin = 28;
    static constexpr int pasteSpacing = 24;
    static constexpr int problemSpacing = 8;

    explicit EntryLayout(QWidget* parent = nullptr);
    ~EntryLayout() override;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect& rect) override;

private:
    QList<QLayoutItem*> m_items;
};

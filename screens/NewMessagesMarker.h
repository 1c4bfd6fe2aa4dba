#pragma once

#include <QPushButton>

namespace toolkit {
class TableView;
}

// "新消息": floats at the bottom of the message list while rows arrived below
// what the visitor is reading. A click scrolls to the newest row; reaching the
// bottom in any way hides it.
class NewMessagesMarker final : public QPushButton {
    Q_OBJECT
public:
    explicit NewMessagesMarker(toolkit::TableView* table);

    // Shows the marker unless the list stands at its bottom.
    void rowsAddedBelow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
    void scrollToNewest();
    void hideAtBottom();

    toolkit::TableView* m_table;
};

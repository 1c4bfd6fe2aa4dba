#pragma once

#include <QString>
#include <QWidget>

namespace toolkit {

class TableView;

// Base of the cells a TableView shows. A cell's height comes from its
// layout's height-for-width, or else from its size hint.
class TableViewCell : public QWidget {
    Q_OBJECT
public:
    explicit TableViewCell(QWidget* parent = nullptr);

    QString reuseIdentifier() const { return m_reuseIdentifier; }
    // Called when the cell is taken from the reuse pool, before it is bound
    // again.
    virtual void prepareForReuse();
    // Return on the focused cell: opens what it shows, when it shows
    // something to open. False when there is nothing.
    virtual bool activate();

protected:
    // A focused cell shows a ring: the keyboard walks the rows.
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    friend class TableView;

    QString m_reuseIdentifier;
    int m_lastRow = -1; // the row it showed, preferred when rebinding after a reload
};

} // namespace toolkit

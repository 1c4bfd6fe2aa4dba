#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace toolkit {
class TableView;
}

// The find bar: floats over the top of the message list while the visitor
// looks for a text. Return goes to the next hit, Shift+Return to the one
// before, Escape closes; "n/m" says where the shown hit stands.
class FindBar final : public QWidget {
    Q_OBJECT
public:
    explicit FindBar(toolkit::TableView* table);

    QLineEdit* field() const { return m_field; }
    QLabel* count() const { return m_count; }
    // `current` counts from 1; 0 of 0 when nothing is found.
    void setCount(qsizetype current, qsizetype total);

Q_SIGNALS:
    void queryChanged(const QString& query);
    void next();
    void previous();
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();

    // The table's viewport, kept apart from the table: the filter still sees
    // its last events while the table is being destroyed, a table no more.
    QPointer<QWidget> m_viewport;
    QLineEdit* m_field;
    QLabel* m_count;
};

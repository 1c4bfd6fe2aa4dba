#pragma once

#include "toolkit/BarButton.h"
#include "toolkit/EmojiLabel.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace toolkit {

class BarButtonItem;

// The bar on top of a navigation stack: back button, centred title and the
// top controller's right bar button.
class NavigationBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;

    explicit NavigationBar(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    void setBackButtonVisible(bool visible);
    void setRightItem(BarButtonItem* item);
    BarButtonItem* rightItem() const;

    QLabel* titleLabel() const { return m_title; }
    BarButton* backButton() const { return m_back; }
    BarButton* rightButton() const { return m_right; }

Q_SIGNALS:
    void backRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void syncRightItem();
    void relayout();

    EmojiLabel* m_title;
    BarButton* m_back;
    BarButton* m_right;
    QPointer<BarButtonItem> m_rightItem;
};

} // namespace toolkit

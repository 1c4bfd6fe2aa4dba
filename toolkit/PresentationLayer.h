#pragma once

#include <QPointer>
#include <QWidget>

namespace toolkit {

class AlertController;

// The dimmed backdrop that covers a whole window while an alert is on
// screen, so that nothing below it can be clicked.
class PresentationLayer : public QWidget {
    Q_OBJECT
public:
    explicit PresentationLayer(QWidget* host);

    void present(AlertController* alert);
    void takeAlert(AlertController* alert);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void placeAlert();

    QPointer<AlertController> m_alert;
};

} // namespace toolkit

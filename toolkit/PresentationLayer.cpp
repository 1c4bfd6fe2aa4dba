#include "toolkit/PresentationLayer.h"

#include "toolkit/AlertController.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>

namespace toolkit {

namespace {

// Where alerts and sheets sit, in points as on the phone.
constexpr int edgeMargin = 8;      // the least room to the window's edges
constexpr int sheetMaxWidth = 420; // a sheet at the bottom, at most this wide
constexpr int alertMaxWidth = 270; // an alert in the middle, at most this wide
constexpr int leastWidth = 120;    // however narrow the window
constexpr int leastHeight = 40;    // however low the window

} // namespace

PresentationLayer::PresentationLayer(QWidget* host)
    : QWidget(host) {
    setObjectName(QStringLiteral("presentationLayer"));
    // A click on the backdrop leaves the focus on the alert's button.
    setFocusPolicy(Qt::NoFocus);
    if (host) {
        host->installEventFilter(this);
        setGeometry(host->rect());
    }
}

void PresentationLayer::present(AlertController* alert) {
    m_alert = alert;
    alert->setParent(this);
    setGeometry(parentWidget() ? parentWidget()->rect() : rect());
    placeAlert();
    alert->show();
    show();
    raise();
    alert->focusPreferredAction();
}

void PresentationLayer::takeAlert(AlertController* alert) {
    if (m_alert == alert)
        m_alert = nullptr;
}

bool PresentationLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void PresentationLayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 102));
}

void PresentationLayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeAlert();
}

void PresentationLayer::placeAlert() {
    if (!m_alert)
        return;
    const bool sheet = m_alert->preferredStyle() == AlertController::Style::ActionSheet;
    const int cap = sheet ? sheetMaxWidth : alertMaxWidth;
    const int safeWidth = std::max(std::min(this->width() - 2 * edgeMargin, cap), leastWidth);
    int height = m_alert->hasHeightForWidth() ? m_alert->heightForWidth(safeWidth) : -1;
    if (height < 0)
        height = m_alert->sizeHint().height();
    height = std::min(height, std::max(this->height() - 2 * edgeMargin, leastHeight));
    const int x = (this->width() - safeWidth) / 2;
    const int y = sheet ? this->height() - edgeMargin - height : (this->height() - height) / 2;
    m_alert->setGeometry(x, y, safeWidth, height);
}

void PresentationLayer::mousePressEvent(QMouseEvent* event) {
    // The backdrop swallows every click; outside a sheet it means "cancel".
    event->accept();
    if (m_alert && m_alert->preferredStyle() == AlertController::Style::ActionSheet)
        m_alert->cancel();
}

void PresentationLayer::keyPressEvent(QKeyEvent* event) {
    // Keys that reach the backdrop went past the alert: swallow them, so
    // none reaches the screen below.
    if (event->key() == Qt::Key_Escape && m_alert)
        m_alert->escape();
    event->accept();
}

} // namespace toolkit

#include "toolkit/Announcer.h"

namespace toolkit {

Announcer::Announcer(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("announcer"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
    hide();
}

void Announcer::announce(const QString& text) {
    if (text.isEmpty())
        return;
    // The newest texts matter most: the oldest give way.
    if (m_pending.size() == maxTexts)
        m_pending.removeFirst();
    m_pending.append(text.size() > maxLength ? text.left(maxLength) + QChar(0x2026) : text);
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    QMetaObject::invokeMethod(this, &Announcer::flush, Qt::QueuedConnection);
}

void Announcer::flush() {
    m_flushQueued = false;
    if (m_pending.isEmpty())
        return;
    const QString text = m_pending.join(u'\n');
    m_pending.clear();
    // Shown again with its new name: the showing is what a reader speaks.
    hide();
    setAccessibleName(text);
    show();
    raise();
    Q_EMIT announced(text);
}

} // namespace toolkit

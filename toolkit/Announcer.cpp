/*
 * Gathers texts for a screen reader and has them spoken together. announce queues a text and
 * schedules one flush through the event loop, which later calls share until it runs. flush joins
 * the texts, one per line, as the name of a new note and shows it.
 */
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

// Texts still waiting for flush are not included.
QString Announcer::lastAnnouncement() const {
    return m_note ? m_note->accessibleName() : QString();
}

void Announcer::announce(const QString& text, const QString& topic) {
    if (text.isEmpty())
        return;
    const QString said = text.size() > maxLength ? text.left(maxLength) + QChar(0x2026) : text;
    // Done before the size check, so a repeated topic pushes out no other text; texts without a
    // topic never replace each other.
    if (!topic.isEmpty())
        m_pending.removeIf([&topic](const auto& pending) { return pending.first == topic; });
    // The newest texts matter most: the oldest give way.
    if (m_pending.size() == maxTexts)
        m_pending.removeFirst();
    m_pending.append({topic, said});
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    QMetaObject::invokeMethod(this, &Announcer::flush, Qt::QueuedConnection);
}

void Announcer::flush() {
    m_flushQueued = false;
    if (m_pending.isEmpty())
        return;
    QStringList texts;
    for (const auto& [topic, said] : std::as_const(m_pending))
        texts.append(said);
    const QString text = texts.join(u'\n');
    m_pending.clear();
    delete m_note;
    m_note = new AnnouncementNote(this);
    m_note->setFocusPolicy(Qt::NoFocus);
    m_note->setGeometry(0, 0, 0, 0);
    m_note->setAccessibleName(text);
    // Its showing is what a reader speaks.
    show();
    m_note->show();
    Q_EMIT announced(text);
}

} // namespace toolkit

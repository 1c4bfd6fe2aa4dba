#pragma once

#include <QStringList>
#include <QWidget>

namespace toolkit {

// Says a text to a screen reader without moving the keyboard focus: a
// notification that appears with the text as its name, which screen readers
// speak as it shows, wherever the focus is. Each text is a new notification,
// so that no reader's cache of an old one's name is said instead. It takes
// no room and draws nothing. The texts given in one turn of the event loop are said together,
// at most maxTexts of them, each cut at maxLength.
class Announcer : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype maxTexts = 4;
    static constexpr qsizetype maxLength = 500;

    explicit Announcer(QWidget* parent);

    // A text of a `topic` (when given) replaces one of the same topic still
    // waiting: only the latest count of a search is said.
    void announce(const QString& text, const QString& topic = {});
    // What was said last, and the notification that says it.
    QString lastAnnouncement() const;
    QWidget* notification() const { return m_note; }

Q_SIGNALS:
    void announced(const QString& text);

private:
    void flush();

    QWidget* m_note = nullptr;
    QList<std::pair<QString, QString>> m_pending; // topic, text
    bool m_flushQueued = false;
};

// The notification an announcer shows: a screen reader's notification role.
class AnnouncementNote final : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

} // namespace toolkit

#pragma once

#include <QStringList>
#include <QWidget>

namespace toolkit {

// Says a text to a screen reader without moving the keyboard focus: a
// notification that appears with the text as its name, which screen readers
// speak as it shows, wherever the focus is. It takes no room and draws
// nothing. The texts given in one turn of the event loop are said together,
// at most maxTexts of them, each cut at maxLength.
class Announcer : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype maxTexts = 4;
    static constexpr qsizetype maxLength = 500;

    explicit Announcer(QWidget* parent);

    void announce(const QString& text);
    // What was said last.
    QString lastAnnouncement() const { return accessibleName(); }

Q_SIGNALS:
    void announced(const QString& text);

private:
    void flush();

    QStringList m_pending;
    bool m_flushQueued = false;
};

} // namespace toolkit

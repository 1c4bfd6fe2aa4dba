#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

// Stops the text cursor blinking after a while without keyboard or mouse
// input, and lets it blink again at the next input, as desktops do. The
// cursor stays shown. An idle window then no longer wakes twice a second
// only to blink.
class CursorBlinkTimeout : public QObject {
public:
    // How long desktops let a cursor blink without input.
    static constexpr std::chrono::milliseconds defaultTimeout = std::chrono::seconds(10);

    explicit CursorBlinkTimeout(std::chrono::milliseconds timeout = defaultTimeout,
                                QObject* parent = nullptr);
    ~CursorBlinkTimeout() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void stopBlinking();

    QTimer m_idle;
    int m_flashTime; // the desktop's own blink period, given back on input
};

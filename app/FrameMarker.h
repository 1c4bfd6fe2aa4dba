#pragma once

#include <QObject>
#include <QString>

// For benchmarks in other processes, which time what a person sees. With
// SEAT8426_FRAME_MARKER set, one line goes to stderr after each frame that
// first shows a conversation's newest row:
//   seat8426-frame NANOSECONDS SEAT ROWS MESSAGE_ID
// NANOSECONDS is the monotonic clock (std::chrono::steady_clock), which every
// process of the machine shares. Unset (the default), nothing is installed.
class FrameMarker : public QObject {
public:
    // Installs a marker on the application when the environment asks for one.
    static void installIfAsked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit FrameMarker(QObject* parent);

    QString m_shown; // seat and id of the newest row reported or about to be
};

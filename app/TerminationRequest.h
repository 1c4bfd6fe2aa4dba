#pragma once

#include <QObject>
#include <array>

class QSocketNotifier;

// SIGTERM and SIGINT as a signal on the GUI thread, so that the app ends the
// way it does when its window is closed (sends under way answered or kept as
// drafts) rather than at once. A second one ends the process at once, as a
// person who insists means. One object at a time.
class TerminationRequest : public QObject {
    Q_OBJECT
public:
    explicit TerminationRequest(QObject* parent = nullptr);
    ~TerminationRequest() override;

Q_SIGNALS:
    void requested();

private:
    std::array<int, 2> m_pipe{-1, -1}; // written by the signal handler, read here
    QSocketNotifier* m_notifier = nullptr;
};

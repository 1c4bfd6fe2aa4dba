#pragma once

// Whether this run may show desktop notifications at all: --no-notifications
// turns them off for the run, and so does the application's ending. The
// visitor's setting is read beside it, at each notification.
class NotificationSwitch {
public:
    bool isOffForThisRun() const { return m_off; }
    void setOffForThisRun(bool off) { m_off = off; }

private:
    bool m_off = false;
};

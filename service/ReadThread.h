#pragma once

// The GUI thread's reads run on a thread of their own. Qt's network thread
// hands a reply over in several events (the request sent, the headers, the
// body, the end), each of which may wake the thread that owns the reply;
// they wake this one, and the GUI thread wakes once, for the answer. An
// idle conversation's poll then wakes the GUI thread for its tick and its
// answer only.
#include "Request.h"

#include <QNetworkRequest>
#include <QObject>
#include <chrono>

namespace ChatAPI::detail {

// Resumes a reader waiting on the GUI thread for the read thread's answer.
class Delivery : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void done();
};

// Makes `request` on the read thread and resumes on the GUI thread with the
// answer. When `context` is destroyed the caller resumes at once with a
// cancelled error, as with a reply of its own, and the reply is ended there.
// GUI thread only.
QCoro::Task<std::expected<Answer, Error>> readOnThread(QNetworkRequest request, QObject* context,
                                                       std::chrono::milliseconds deadline);

// Opens the read thread's connection to the service ahead of its first read.
void warmUpReads(const QString& host, quint16 port);

} // namespace ChatAPI::detail

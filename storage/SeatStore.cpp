/*
 * Holds one seat's history and outbox in memory and mirrors them to two files. A change sets a
 * dirty flag and starts a short delay; `writeNext` then has `takeWrite` make a snapshot, runs it
 * on the writer and, once it ends, starts the delay again if more has changed. The members have no
 * lock, since only the snapshot leaves the owner's thread.
 */
#include "SeatStore.h"

#include "HistoryFile.h"
#include "PrivateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>
#include <service/Log.h>

namespace storage {
namespace {

// A file's content, or nothing when there is none or it cannot be trusted;
// then it is set aside and the log says why (never what it held).
template <typename T, typename Decode>
std::optional<T> readKept(const QString& path, qsizetype limit, const char* what, Decode decode) {
    const auto bytes = readBounded(path, limit);
    if (bytes && !*bytes)
        return std::nullopt;
    // Errors of reading and of decoding meet here, so both set the file aside. A file that does
    // not exist has already returned above, without a log line.
    std::expected<T, Problem> read = bytes ? decode(**bytes) : std::unexpected(bytes.error());
    if (read)
        return std::move(*read);
    const bool moved = setAside(path);
    qCInfo(lcStore) << what << QFileInfo(path).fileName() << problemName(read.error())
                    << (moved ? "set aside as .bad" : "could not be set aside");
    return std::nullopt;
}

// A file that holds nothing is removed rather than written.
bool replaceOrRemove(const QString& path, bool empty, const std::function<bool(const Sink&)>& encode) {
    if (empty)
        return !QFile::exists(path) || QFile::remove(path);
    return makePrivateFolder(QFileInfo(path).absolutePath()) && writePrivately(path, encode);
}

} // namespace

SeatStore::SeatStore(std::shared_ptr<QThreadPool> writer, QString agentCode, QString historyPath,
                     QString outboxPath)
    : m_writer(std::move(writer))
    , m_agentCode(std::move(agentCode))
    , m_historyPath(std::move(historyPath))
    , m_outboxPath(std::move(outboxPath)) {
    m_history.agentCode = m_agentCode;
    m_delay.setSingleShot(true);
    m_delay.setInterval(saveDelay);
    QObject::connect(&m_delay, &QTimer::timeout, this, &SeatStore::writeNext);
}

SeatStore::~SeatStore() {
    assertThread();
    // The writer keeps order, so this job runs after one still under way. It owns its data and may
    // run when the store is gone; nobody hears its result.
    if (std::function<bool()> last = takeWrite())
        (void)QtConcurrent::run(m_writer.get(), std::move(last));
}

void SeatStore::assertThread() const {
    Q_ASSERT_X(QThread::currentThread() == thread(), "storage::SeatStore", "used from another thread");
}

void SeatStore::load() {
    if (m_loaded)
        return;
    // Set before the reading: a failed read is not tried again, and no later call can put the
    // file's content over newer changes.
    m_loaded = true;
    const auto history =
        readKept<History>(m_historyPath, Limits::maxHistoryBytes, "history",
                          [this](const QByteArray& b) { return decodeHistory(b, m_agentCode); });
    if (history)
        m_history = *history;
    const auto outbox =
        readKept<QList<Unsent>>(m_outboxPath, Limits::maxOutboxBytes, "outbox",
                                [this](const QByteArray& b) { return decodeOutbox(b, m_agentCode); });
    if (outbox) {
        m_outbox = *outbox;
        m_restored = *outbox;
    }
    qCDebug(lcStore) << "seat" << m_agentCode << "kept" << m_history.messages.size() << "messages,"
                     << m_outbox.size() << "unsent";
}

const History& SeatStore::history() {
    assertThread();
    load();
    return m_history;
}

void SeatStore::save(const QString& sessionId, const QList<ChatAPI::Message>& messages) {
    assertThread();
    load();
    if (m_history.sessionId == sessionId && m_history.messages == messages)
        return;
    m_history.sessionId = sessionId;
    // Shared, not copied: the writer reads it while the engine's list moves on.
    m_history.messages =
        messages.size() > Limits::maxMessages ? messages.last(Limits::maxMessages) : messages;
    m_historyDirty = true;
    changed();
}

void SeatStore::forget() {
    assertThread();
    load();
    // The empty session id is what makes the write job remove the file. The outbox is left as it
    // is.
    m_history = History{m_agentCode, {}, {}};
    m_historyDirty = true;
    changed();
}

QList<Unsent> SeatStore::takeRestored() {
    assertThread();
    load();
    // Sends taken here stay in `m_outbox` and its file until settled, so a run that ends earlier
    // leaves them for the next.
    return std::exchange(m_restored, {});
}

void SeatStore::giveBack(const QList<Unsent>& unsent) {
    assertThread();
    // A send settled since it was taken is no longer in the outbox and does not come back; one
    // already waiting is not added twice.
    for (const Unsent& u : unsent)
        if (m_outbox.contains(u) && !m_restored.contains(u))
            m_restored.append(u);
}

void SeatStore::hold(const Unsent& unsent) {
    assertThread();
    load();
    // A send held again replaces its earlier entry and moves to the end: with a, b in the outbox,
    // holding a leaves b, a.
    m_outbox.removeIf([&](const Unsent& u) { return u.clientMsgId == unsent.clientMsgId; });
    m_outbox.append(unsent);
    // The oldest give way: the file keeps as many, and the log says so.
    if (m_outbox.size() > Limits::maxUnsent) {
        qCInfo(lcStore) << "outbox full: the oldest unsent message of seat" << m_agentCode
                        << "is no longer kept";
        m_outbox.removeFirst();
    }
    m_outboxDirty = true;
    changed();
}

void SeatStore::settle(const QString& clientMsgId) {
    assertThread();
    load();
    m_restored.removeIf([&](const Unsent& u) { return u.clientMsgId == clientMsgId; });
    if (m_outbox.removeIf([&](const Unsent& u) { return u.clientMsgId == clientMsgId; }) == 0)
        return;
    m_outboxDirty = true;
    changed();
}

const QList<Unsent>& SeatStore::outbox() {
    assertThread();
    load();
    return m_outbox;
}

void SeatStore::flush() {
    assertThread();
    m_delay.stop();
    writeNext();
}

void SeatStore::changed() {
    // A running delay is not restarted: changes at 0, 40 and 90 ms go out together at about 100
    // ms, and a steady stream cannot put the write off. During a write nothing starts here; its
    // finished handler sees the flags.
    if (!m_writing && !m_delay.isActive())
        m_delay.start();
}

// What waits to be written, as a job for the writer that owns all it reads.
std::function<bool()> SeatStore::takeWrite() {
    if (!m_historyDirty && !m_outboxDirty)
        return {};
    std::optional<History> history;
    std::optional<QList<Unsent>> outbox;
    // Each flag is cleared as its data is taken, so a change made during the write sets it anew.
    // The lists are implicitly shared, so taking them copies no messages.
    if (std::exchange(m_historyDirty, false))
        history = m_history;
    if (std::exchange(m_outboxDirty, false))
        outbox = m_outbox;
    return [history = std::move(history), outbox = std::move(outbox), code = m_agentCode,
            historyPath = m_historyPath, outboxPath = m_outboxPath] {
        bool ok = true;
        if (history)
            ok = replaceOrRemove(historyPath, history->sessionId.isEmpty(),
                                 [&](const Sink& sink) { return encodeHistory(*history, sink); }) &&
                 ok;
        // `ok` stands after the call on purpose: put first, a failed history write would
        // short-circuit and the outbox would not be written.
        if (outbox)
            ok = replaceOrRemove(outboxPath, outbox->isEmpty(),
                                 [&](const Sink& sink) { return sink(encodeOutbox(code, *outbox)); }) &&
                 ok;
        return ok;
    };
}

void SeatStore::writeNext() {
    if (m_writing)
        return;
    std::function<bool()> job = takeWrite();
    if (!job)
        return;
    m_writing = true;
    // Heard here, and not at all once this store is gone: the watcher goes
    // with it (a continuation with a context would still run on the writer).
    auto* watcher = new QFutureWatcher<bool>(this);
    QObject::connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        const bool ok = watcher->result();
        // Cleared before `written` is emitted, so that a slot calling `flush` can start the next
        // write.
        m_writing = false;
        if (!ok)
            qCInfo(lcStore) << "seat" << m_agentCode << "could not be written; the old files stay";
        Q_EMIT written(ok);
        if (m_historyDirty || m_outboxDirty)
            m_delay.start();
    });
    // The future is set after the connect, so that an early finish is not missed.
    watcher->setFuture(QtConcurrent::run(m_writer.get(), std::move(job)));
}

} // namespace storage

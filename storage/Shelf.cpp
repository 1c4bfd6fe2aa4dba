#include "Shelf.h"

#include "SeatStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>
#include <QThread>

namespace storage {
namespace {

// A seat code is letters and numbers only, so it is a file name as it is,
// unless it is long; then its digest stands in (the file names its seat inside).
QString fileStem(const QString& agentCode) {
    if (agentCode.toUtf8().size() <= 64)
        return agentCode;
    return QStringLiteral("seat-") +
           QString::fromLatin1(
               QCryptographicHash::hash(agentCode.toUtf8(), QCryptographicHash::Sha256).toHex().left(40));
}

} // namespace

Shelf::Shelf(QString folder)
    : m_folder(std::move(folder))
    , m_writer(std::make_shared<QThreadPool>())
    , m_thread(QThread::currentThread()) {
    m_writer->setMaxThreadCount(1);
    // The writer may idle between saves; a thread kept for a minute saves the start of a new one.
    m_writer->setExpiryTimeout(60000);
}

Shelf::~Shelf() {
    assertThread();
    m_writer->waitForDone();
}

void Shelf::assertThread() const {
    Q_ASSERT_X(QThread::currentThread() == m_thread, "storage::Shelf", "used from another thread");
}

QString Shelf::defaultFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("history"));
}

std::shared_ptr<SeatStore> Shelf::open(const QString& agentCode) {
    assertThread();
    if (agentCode.isEmpty())
        return nullptr;
    if (auto open = m_open.value(agentCode).lock())
        return open;
    const QDir folder(m_folder);
    const QString stem = fileStem(agentCode);
    auto store =
        std::make_shared<SeatStore>(m_writer, agentCode, folder.filePath(stem + QStringLiteral(".history")),
                                    folder.filePath(stem + QStringLiteral(".outbox")));
    // Stores gone meanwhile leave no entry behind.
    m_open.removeIf([](const auto& entry) { return entry.value().expired(); });
    m_open.insert(agentCode, store);
    return store;
}

void Shelf::waitForWrites() {
    assertThread();
    m_writer->waitForDone();
}

} // namespace storage

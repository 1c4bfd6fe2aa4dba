#pragma once

#include <QHash>
#include <QString>
#include <QThreadPool>
#include <memory>

class QThread;

namespace storage {

class SeatStore;

// The folder of the seats' files and the one thread that writes them, in the
// order asked, off the GUI thread. It belongs to the thread that made it.
// Destroying it waits for the writes asked for; a store that outlives it
// keeps the writer thread until it has written its last change.
class Shelf {
public:
    explicit Shelf(QString folder);
    ~Shelf();
    Shelf(const Shelf&) = delete;
    Shelf& operator=(const Shelf&) = delete;

    // "history" in the application's data folder.
    static QString defaultFolder();
    const QString& folder() const { return m_folder; }

    // The store of a normalised seat code: the same one while anyone holds
    // it, so that two screens of a seat share what is kept. Null for no code.
    std::shared_ptr<SeatStore> open(const QString& agentCode);

    // Blocks until the writes asked for have run (the end of the application, tests).
    void waitForWrites();

private:
    void assertThread() const;

    QString m_folder;
    std::shared_ptr<QThreadPool> m_writer; // shared with the stores
    QHash<QString, std::weak_ptr<SeatStore>> m_open;
    QThread* const m_thread;
};

} // namespace storage

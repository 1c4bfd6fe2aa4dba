// One seat's kept history and outbox: what is written reads back, what
// cannot be trusted is set aside and logged, every size has its limit, and
// only the visitor's own account can read the files.
#include <CoreTestMain.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <storage/HistoryFile.h>
#include <storage/SeatStore.h>
#include <storage/Shelf.h>
#include <sys/stat.h>

using storage::History;
using storage::Limits;
using storage::Unsent;

namespace {

ChatAPI::Message message(int n, const QString& text = {}) {
    return {QStringLiteral("m%1").arg(n),
            n % 2 ? QStringLiteral("visitor") : QStringLiteral("agent"),
            text.isEmpty() ? QStringLiteral("第 %1 条消息").arg(n) : text,
            QStringLiteral("2026-01-0%1 10:00").arg(n % 9),
            QStringLiteral("客服一"),
            n % 3 ? QString() : QStringLiteral("https://example.org/f%1.png").arg(n)};
}

QList<ChatAPI::Message> messages(int from, int to) {
    QList<ChatAPI::Message> list;
    for (int n = from; n < to; ++n)
        list.append(message(n));
    return list;
}

int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The store's log lines while it is alive, switched on as --verbose does.
class LogLines {
public:
    LogLines() {
        QLoggingCategory::setFilterRules(QStringLiteral("seat8426.store=true"));
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& line) { s_lines->append(line); });
    }
    ~LogLines() {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
    const QStringList& lines() const { return m_lines; }

private:
    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

const QString k9 = QStringLiteral("k9");

} // namespace

class TestStore : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<storage::Shelf> m_shelf;

    QString folder() const { return m_dir->filePath(QStringLiteral("data/history")); }
    void reopenShelf() {
        m_shelf.reset();
        m_shelf = std::make_unique<storage::Shelf>(folder());
    }
    // Saves and waits until the writer has written it.
    void saveAndWait(storage::SeatStore& store, const QString& session, const QList<ChatAPI::Message>& list) {
        QSignalSpy written(&store, &storage::SeatStore::written);
        store.save(session, list);
        QVERIFY(written.wait(5000));
        QVERIFY(written.last().first().toBool());
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_shelf = std::make_unique<storage::Shelf>(folder());
    }
    void cleanup() {
        m_shelf.reset();
        m_dir.reset();
    }

    // What is kept reads back as it was, in a later run.
    void roundTrip() {
        QList<ChatAPI::Message> kept = messages(1, 40);
        kept.append(message(40, QStringLiteral("表情 😀 与换行\n第二行")));
        // An attachment without text keeps its notice and file name.
        ChatAPI::Message attachment = message(41, QStringLiteral("x"));
        attachment.text.clear();
        attachment.fileUrl = QStringLiteral("https://example.org/a.pdf");
        attachment.attachmentNotice = true;
        attachment.fileName = QStringLiteral("合同.pdf");
        kept.append(attachment);
        const Unsent unsent{QStringLiteral("s1"), QStringLiteral("c_1700000000_9F3B2A1C"),
                            QStringLiteral("在吗")};
        {
            auto store = m_shelf->open(k9);
            QVERIFY(store->history().messages.isEmpty());
            store->hold(unsent);
            saveAndWait(*store, QStringLiteral("s1"), kept);
        }
        reopenShelf();
        auto store = m_shelf->open(k9);
        QCOMPARE(store->history(), (History{k9, QStringLiteral("s1"), kept}));
        QCOMPARE(store->takeRestored(), QList<Unsent>{unsent});
        // Handed out once; settled, it is gone from the file too.
        QVERIFY(store->takeRestored().isEmpty());
        QSignalSpy written(store.get(), &storage::SeatStore::written);
        store->settle(unsent.clientMsgId);
        QVERIFY(written.wait(5000));
        QVERIFY(!QFile::exists(store->outboxPath()));
        QVERIFY(QFile::exists(store->historyPath()));
    }

    // Two screens of a seat share one store; a burst of saves is one write.
    void sharedAndCoalesced() {
        auto first = m_shelf->open(k9);
        QCOMPARE(m_shelf->open(k9), first);
        QVERIFY(m_shelf->open(QStringLiteral("night")) != first);
        QVERIFY(!m_shelf->open(QString()));
        QSignalSpy written(first.get(), &storage::SeatStore::written);
        for (int n = 1; n <= 50; ++n)
            first->save(QStringLiteral("s1"), messages(1, n + 1));
        QVERIFY(written.wait(5000));
        QVERIFY(!written.wait(3 * storage::SeatStore::saveDelay.count()));
        QCOMPARE(written.size(), 1);
        reopenShelf();
        QCOMPARE(m_shelf->open(k9)->history().messages, messages(1, 51));
    }

    // Files that cannot be trusted are set aside and the seat starts empty;
    // the log names the file and why, never what it held.
    void untrusted_data() {
        QTest::addColumn<bool>("outbox"); // else the history file
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("why");
        const QList<ChatAPI::Message> kept = messages(1, 20);
        const QByteArray good = storage::encodeHistory({k9, QStringLiteral("s1"), kept});
        QByteArray altered = good;
        altered[good.size() / 2] = char(altered[good.size() / 2] ^ 0x20);
        QByteArray otherVersion = good;
        otherVersion[7] = char(otherVersion[7] + 1);
        QTest::newRow("torn write") << false << good.first(good.size() / 2) << "corrupt";
        QTest::newRow("torn before the digest") << false << good.first(good.size() - 1) << "corrupt";
        QTest::newRow("one bit changed") << false << altered << "corrupt";
        QTest::newRow("empty file") << false << QByteArray() << "corrupt";
        QTest::newRow("another format") << false << QByteArray("{\"messages\":[]}") << "not of this format";
        QTest::newRow("another version") << false << otherVersion << "not of this format";
        QTest::newRow("another seat's")
            << false << storage::encodeHistory({QStringLiteral("night"), QStringLiteral("s1"), kept})
            << "of another seat";
        QTest::newRow("an outbox as the history")
            << false
            << storage::encodeOutbox(k9, {{QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("x")}})
            << "not of this format";
        QTest::newRow("outbox torn")
            << true
            << storage::encodeOutbox(k9, {{QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("x")}})
                   .chopped(3)
            << "corrupt";
        QTest::newRow("outbox of another seat")
            << true
            << storage::encodeOutbox(QStringLiteral("night"),
                                     {{QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("x")}})
            << "of another seat";
    }
    void untrusted() {
        QFETCH(bool, outbox);
        QFETCH(QByteArray, content);
        QFETCH(QString, why);
        const QString secret = QStringLiteral("第 5 条消息");
        {
            auto store = m_shelf->open(k9);
            writeAll(outbox ? store->outboxPath() : store->historyPath(), content);
        }
        reopenShelf();
        const LogLines log;
        auto store = m_shelf->open(k9);
        const QString path = outbox ? store->outboxPath() : store->historyPath();
        QVERIFY(store->history().messages.isEmpty());
        QVERIFY(store->takeRestored().isEmpty());
        QVERIFY(!QFile::exists(path));
        QCOMPARE(readAll(path + QStringLiteral(".bad")), content);
        QCOMPARE(log.lines().filter(QStringLiteral("set aside")).size(), 1);
        const QString line = log.lines().filter(QStringLiteral("set aside")).first();
        QVERIFY2(line.contains(QFileInfo(path).fileName()) && line.contains(why), qPrintable(line));
        QVERIFY(!line.contains(secret));
        // The seat goes on: a save writes a good file again.
        saveAndWait(*store, QStringLiteral("s2"), messages(1, 3));
        reopenShelf();
        QCOMPARE(m_shelf->open(k9)->history().messages.size(), 2);
    }

    // A file beyond the limit is not even read.
    void oversized() {
        QString path;
        {
            auto store = m_shelf->open(k9);
            path = store->historyPath();
            writeAll(path, storage::encodeHistory({k9, QStringLiteral("s1"), messages(1, 3)}));
            QFile file(path);
            QVERIFY(file.resize(Limits::maxHistoryBytes + 1));
        }
        reopenShelf();
        const LogLines log;
        QVERIFY(m_shelf->open(k9)->history().messages.isEmpty());
        QVERIFY(QFile::exists(path + QStringLiteral(".bad")));
        QVERIFY(!log.lines().filter(QStringLiteral("too large")).isEmpty());
    }

    // The newest 10,000 messages are kept; the oldest give way.
    void capped() {
        auto store = m_shelf->open(k9);
        saveAndWait(*store, QStringLiteral("s1"), messages(0, Limits::maxMessages + 50));
        reopenShelf();
        const History kept = m_shelf->open(k9)->history();
        QCOMPARE(kept.messages.size(), Limits::maxMessages);
        QCOMPARE(kept.messages.first().id, QStringLiteral("m50"));
        QCOMPARE(kept.messages.last().id, QStringLiteral("m%1").arg(Limits::maxMessages + 49));
        // So is the outbox: the oldest sends give way.
        auto outbox = m_shelf->open(k9);
        for (int n = 0; n < Limits::maxUnsent + 5; ++n)
            outbox->hold({QStringLiteral("s1"), QStringLiteral("c%1").arg(n), QStringLiteral("t")});
        QCOMPARE(outbox->outbox().size(), Limits::maxUnsent);
        QCOMPARE(outbox->outbox().first().clientMsgId, QStringLiteral("c5"));
    }

    // 0700 folder, 0600 files: also under a wide umask, over a folder and a
    // file made with wider modes.
    void privateFiles() {
        const mode_t umaskBefore = ::umask(0);
        auto store = m_shelf->open(k9);
        QVERIFY(QDir().mkpath(folder()));
        QVERIFY(::chmod(QFile::encodeName(folder()).constData(), 0777) == 0);
        writeAll(store->historyPath(), storage::encodeHistory({k9, QStringLiteral("s1"), messages(1, 2)}));
        QVERIFY(::chmod(QFile::encodeName(store->historyPath()).constData(), 0666) == 0);
        QVERIFY(store->history().messages.size() == 1);
        store->hold({QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("t")});
        saveAndWait(*store, QStringLiteral("s1"), messages(1, 5));
        ::umask(umaskBefore);
        QCOMPARE(modeOf(folder()), 0700);
        QCOMPARE(modeOf(store->historyPath()), 0600);
        QCOMPARE(modeOf(store->outboxPath()), 0600);
        // Nothing but the two files: no temporary left behind.
        QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("k9.history"), QStringLiteral("k9.outbox")}));
    }

    // A new session forgets the rows at once, and their file.
    void forgotten() {
        auto store = m_shelf->open(k9);
        saveAndWait(*store, QStringLiteral("s1"), messages(1, 5));
        QVERIFY(QFile::exists(store->historyPath()));
        QSignalSpy written(store.get(), &storage::SeatStore::written);
        store->forget();
        QVERIFY(store->history().messages.isEmpty());
        QVERIFY(written.wait(5000));
        QVERIFY(!QFile::exists(store->historyPath()));
    }

    // A store that goes with its last change unwritten hands it to the
    // writer, which the shelf waits for.
    void lastChangeWrittenAtTheEnd() {
        m_shelf->open(k9)->save(QStringLiteral("s1"), messages(1, 4));
        reopenShelf();
        QCOMPARE(m_shelf->open(k9)->history().messages, messages(1, 4));
    }

    // A store that outlives its shelf (a screen deleted late) still writes
    // its last change, on the writer it shares.
    void outlivesItsShelf() {
        auto store = m_shelf->open(k9);
        m_shelf.reset();
        store->save(QStringLiteral("s1"), messages(1, 3));
        store.reset();
        reopenShelf();
        QCOMPARE(m_shelf->open(k9)->history().messages, messages(1, 3));
    }

    // A store that goes while its write is under way: the write ends on the
    // writer, nothing comes back to the store, its last change is written.
    void goneWhileWriting() {
        const QList<ChatAPI::Message> many = messages(0, Limits::maxMessages);
        for (int round = 0; round < 5; ++round) {
            auto store = m_shelf->open(k9);
            store->save(QStringLiteral("s%1").arg(round), many);
            // Handed to the writer, where it takes a while.
            store->flush();
            QVERIFY(store->isWriting());
            store->save(QStringLiteral("s%1").arg(round), messages(0, 3));
            store.reset();
        }
        reopenShelf();
        QCOMPARE(m_shelf->open(k9)->history(), (History{k9, QStringLiteral("s4"), messages(0, 3)}));
    }

    // A long seat code does not make a long file name.
    void longSeatCode() {
        const QString code = QString(300, u'客');
        auto store = m_shelf->open(code);
        saveAndWait(*store, QStringLiteral("s1"), messages(1, 2));
        QVERIFY(QFileInfo(store->historyPath()).fileName().size() < 64);
        reopenShelf();
        QCOMPARE(m_shelf->open(code)->history().messages.size(), 1);
    }
};

SEAT_TEST_MAIN_NO_GUI(TestStore)
#include "tst_store.moc"

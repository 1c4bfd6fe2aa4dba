#pragma once

// A process whose first painted frames the benchmarks time: the app, or the
// bare window that is its floor. Both print, with SEAT8426_FRAME_MARKER set,
//   seat8426-frame NANOSECONDS SEAT ROWS MESSAGE_ID
// on stderr after a frame, with the monotonic clock that this process shares.
#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

namespace bench {

inline qint64 steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Frame {
    qint64 ns = 0;
    QString seat;
    int rows = 0;
    QString id;
};

class FrameProcess {
public:
    FrameProcess() {
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { read(); });
    }
    ~FrameProcess() { stop(); }
    FrameProcess(const FrameProcess&) = delete;
    FrameProcess& operator=(const FrameProcess&) = delete;

    // Starts and remembers when: the figures count from here.
    void start(const QString& exe, const QStringList& arguments, const QProcessEnvironment& environment) {
        m_frames.clear();
        m_buffer.clear();
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_startNs = steadyNs();
        m_process.start(exe, arguments);
    }

    // The first frame (already seen, or coming within the time-out) that
    // matches; nothing after the time-out or the process's end.
    std::optional<Frame> waitFor(const std::function<bool(const Frame&)>& matches, int timeoutMs = 30000) {
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        const auto onFrame = QObject::connect(&m_process, &QProcess::readyReadStandardError, &loop, [&] {
            if (find(matches))
                loop.quit();
        });
        const auto onEnd = QObject::connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
        if (!find(matches) && m_process.state() != QProcess::NotRunning) {
            deadline.start(timeoutMs);
            loop.exec();
        }
        QObject::disconnect(onFrame);
        QObject::disconnect(onEnd);
        read();
        return find(matches);
    }

    // Milliseconds from start() to a frame.
    double msSinceStart(const Frame& frame) const { return static_cast<double>(frame.ns - m_startNs) / 1e6; }

    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished();
    }

    qint64 startNs() const { return m_startNs; }
    QProcess& process() { return m_process; }
    qint64 pid() const { return m_process.processId(); }

    // A matching frame already reported, without waiting.
    std::optional<Frame> find(const std::function<bool(const Frame&)>& matches) {
        read();
        for (const Frame& frame : std::as_const(m_frames))
            if (matches(frame))
                return frame;
        return std::nullopt;
    }

private:
    void read() {
        m_buffer += m_process.readAllStandardError();
        for (qsizetype newline = m_buffer.indexOf('\n'); newline >= 0; newline = m_buffer.indexOf('\n')) {
            const QByteArray line = m_buffer.left(newline);
            m_buffer.remove(0, newline + 1);
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 5 && fields.at(0) == "seat8426-frame")
                m_frames.append({fields.at(1).toLongLong(), QString::fromUtf8(fields.at(2)),
                                 fields.at(3).toInt(), QString::fromUtf8(fields.at(4))});
            else
                std::fprintf(stderr, "%s\n", line.constData()); // the child's own words, for the log
        }
    }

    QProcess m_process;
    QByteArray m_buffer;
    QList<Frame> m_frames;
    qint64 m_startNs = 0;
};

// The platform of the measured processes: the one this benchmark was given
// (read before HermeticHome sets its own), offscreen by default.
inline QString measuredPlatform() {
    return qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ? QStringLiteral("offscreen")
                                                          : qEnvironmentVariable("QT_QPA_PLATFORM");
}

// A process's XDG_RUNTIME_DIR: on tmpfs when there is one, as a desktop
// session's own (/run/user/UID) is, so that the instance lock's sync costs
// what it costs there.
class RuntimeDir {
public:
    RuntimeDir()
        : m_dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                    ? QTemporaryDir(QStringLiteral("/dev/shm/seat8426-runtime-XXXXXX"))
                    : QTemporaryDir()) {}
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// The environment of one app or floor process: its own runtime directory
// (each one there is the first instance), this run's settings and data, and
// the frame marker on.
inline QProcessEnvironment frameEnvironment(const QString& platform, const QString& runtimeDir) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    environment.insert(QStringLiteral("SEAT8426_FRAME_MARKER"), QStringLiteral("1"));
    return environment;
}

inline QStringList appArguments(const QString& hostPort, const QString& caFile, const QString& seat) {
    return {QStringLiteral("--service-host"), hostPort, QStringLiteral("--ca-file"), caFile,
            QStringLiteral("seat8426://open/") + seat};
}

// Matches the frame that first shows `rows` rows of a seat's conversation.
inline auto lastRowOf(const QString& seat, int rows) {
    return [seat, rows](const Frame& frame) { return frame.seat == seat && frame.rows == rows; };
}

// Resident memory of a process, from /proc.
inline double rssMiBOf(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// How many times threads of a process went to sleep and were woken: their
// voluntary context switches. Preemptions, which a busy machine adds, are not
// wake-ups and are left out. All threads, or only the main (GUI) one.
enum class Threads { All, Main };
inline qint64 wakeUpsOf(qint64 pid, Threads threads = Threads::All) {
    qint64 total = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList ids = threads == Threads::Main
                                ? QStringList{QString::number(pid)}
                                : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : ids) {
        QFile status(tasks + u'/' + task + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(24).trimmed().toLongLong();
    }
    return total;
}

} // namespace bench

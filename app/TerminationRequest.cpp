#include "TerminationRequest.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The one value a signal handler can reach is one the whole process holds:
// the write end of the pipe, set before the handlers are installed and
// cleared after they are gone.
std::atomic<int> handlerPipe{-1}; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

constexpr std::array terminationSignals{SIGTERM, SIGINT};

extern "C" void onTermination(int) {
    const int saved = errno;
    if (const int fd = handlerPipe.load(); fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

void install(void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    for (const int signal : terminationSignals)
        sigaction(signal, &action, nullptr);
}

} // namespace

TerminationRequest::TerminationRequest(QObject* parent)
    : QObject(parent) {
    Q_ASSERT(handlerPipe.load() < 0);
    if (::pipe2(m_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    handlerPipe.store(m_pipe[1]);
    // Once: the handler gives way to the default, and a second signal ends the process.
    install(onTermination, SA_RESTART | SA_RESETHAND);
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        while (::read(m_pipe[0], &byte, 1) > 0) {
        }
        Q_EMIT requested();
    });
}

TerminationRequest::~TerminationRequest() {
    if (m_pipe[0] < 0)
        return;
    install(SIG_DFL, 0);
    handlerPipe.store(-1);
    delete m_notifier;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

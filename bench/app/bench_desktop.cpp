// What a person at a desktop feels in a long conversation, on the offscreen
// platform: the longest stall of the GUI loop around a 1,000,000-character
// paste (the draft written after it included), the first hit of a find over
// 100,000 messages, and the frame times of PageDown and of resizing the
// window at 10,000 messages, a key typed at the start of a full field with
// no emoji, with 100 and with 1,100 of them, and emoji typed after 4,940.
#include <ConversationTestAccess.h>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <app/Drafts.h>
#include <common/ClientBench.h>
#include <common/Measure.h>
#include <common/SeededServer.h>
#include <common/Wait.h>
#include <cstdio>
#include <memory>
#include <screens/ChatViewController.h>
#include <service/Client.h>
#include <toolkit/TableView.h>
#include <vector>

namespace {

QList<ChatAPI::Message> makeMessages(int count) {
    QList<ChatAPI::Message> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i)
        out.append({QStringLiteral("m%1").arg(i, 9, 10, QLatin1Char('0')),
                    i % 3 == 0 ? QStringLiteral("visitor") : QStringLiteral("agent"), bench::messageText(i),
                    QStringLiteral("10:%1").arg(i % 60, 2, 10, QLatin1Char('0')), QStringLiteral("小王")});
    return out;
}

std::unique_ptr<ChatViewController> showChat(ChatAPI::Client& client, int messages, QSize size = {390, 844}) {
    auto chat = std::make_unique<ChatViewController>(client, QStringLiteral("k9"), QStringLiteral("客服一"));
    chat->resize(size);
    chat->show();
    QCoreApplication::processEvents();
    if (messages > 0)
        ConversationTestAccess::merge(chat->conversation(), makeMessages(messages), true);
    chat->table()->finishScrollAnimation();
    chat->activateWindow();
    QCoreApplication::processEvents();
    return chat;
}

void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    QWidget* focus = QApplication::focusWidget();
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(focus, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(focus, &up);
}

// The longest gap between the ticks of a 5 ms timer while `work` runs and
// for `afterMs` after it, less the tick: how long the loop did nothing else.
double longestStallMs(const std::function<void()>& work, int afterMs) {
    QElapsedTimer clock;
    double longest = 0;
    qint64 last = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, static_cast<double>(now - last) / 1e6 - 5);
        last = now;
    });
    clock.start();
    probe.start(5);
    bench::runFor(50);
    QTimer::singleShot(0, work);
    bench::runFor(afterMs);
    return longest;
}

double pasteStallMs(ChatAPI::Client& client) {
    Drafts drafts;
    auto chat = showChat(client, 200);
    drafts.keep(*chat);
    chat->input()->setFocus();
    QGuiApplication::clipboard()->setText(QString(1'000'000, QChar(0x957F)));
    // The notice the cut paste brings is part of it; the draft is written 0.5 s later.
    const double stall = longestStallMs([] { press(Qt::Key_V, Qt::ControlModifier); }, 1500);
    if (chat->input()->text().size() != 10'000)
        std::fprintf(stderr, "paste: the field holds %lld characters\n",
                     static_cast<long long>(chat->input()->text().size()));
    return stall;
}

struct Find {
    double openMs = 0;
    double firstKeyMs = 0;
    std::vector<double> firstHitMs;
};

Find findOver100k(ChatAPI::Client& client) {
    Find figures;
    auto chat = showChat(client, 100'000);
    chat->input()->setFocus();
    QElapsedTimer timer;
    timer.start();
    press(Qt::Key_F, Qt::ControlModifier);
    chat->repaint();
    figures.openMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    // A person's first key comes a moment after the bar shows: the list is
    // folded for finding meanwhile, a slice per turn of the loop. The first
    // key is timed as well: it waits for whatever is not folded yet.
    bench::runFor(300);
    timer.restart();
    press(Qt::Key_unknown, Qt::NoModifier, QStringLiteral("发"));
    chat->repaint();
    figures.firstKeyMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    // Words a person looks for, then their first letter or character alone
    // (hits in every fourth or every message): each query typed as its last
    // key, the hit shown and painted. The hit is far from where the list
    // stands each time: the list goes back to the newest row in between.
    for (const QString& query : {QStringLiteral("发货"), QStringLiteral("tracking"), QStringLiteral("稍等"),
                                 QStringLiteral("PARCEL"), QStringLiteral("发"), QStringLiteral("t")}) {
        press(Qt::Key_A, Qt::ControlModifier);
        press(Qt::Key_Backspace);
        chat->table()->scrollToRow({0, chat->table()->numberOfRows() - 1}, toolkit::ScrollPosition::Bottom,
                                   false);
        press(Qt::Key_unknown, Qt::NoModifier, query.chopped(1));
        chat->repaint();
        timer.restart();
        press(Qt::Key_unknown, Qt::NoModifier, query.right(1));
        chat->repaint();
        figures.firstHitMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        std::fprintf(stderr, "find \"%s\": %.1f ms\n", qPrintable(query), figures.firstHitMs.back());
    }
    return figures;
}

std::vector<double> pageDownFrames(ChatAPI::Client& client) {
    auto chat = showChat(client, 10'000);
    chat->input()->setFocus();
    press(Qt::Key_Home, Qt::ControlModifier);
    chat->repaint();
    std::vector<double> frames;
    QElapsedTimer timer;
    while (!chat->table()->isAtBottom() && frames.size() < 5000) {
        timer.restart();
        press(Qt::Key_PageDown);
        chat->repaint();
        frames.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return frames;
}

std::vector<double> resizeFrames(ChatAPI::Client& client) {
    auto chat = showChat(client, 10'000, {390, 844});
    std::vector<double> frames;
    QElapsedTimer timer;
    // A person drags the edge: 8 pixels at a time, out to 1,100 and back.
    for (int pass = 0; pass < 2; ++pass) {
        for (int step = 0; step <= (1100 - 390) / 8; ++step) {
            const int width = pass == 0 ? 390 + step * 8 : 1100 - step * 8;
            timer.restart();
            chat->resize(width, 844);
            chat->repaint();
            frames.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
    }
    return frames;
}

// What fills a field and where keys go into it.
struct FieldKeys {
    QString unit; // repeated to fill the field, but for room for the keys: a full field refuses them
    bool atEnd;
    QString key;
    bool bare = false; // into a line edit of the same font and size that keeps no emoji in colour: the floor
};

constexpr int keysTyped = 60;

// Each key typed into a long field, laid out, formatted and painted. Typed
// at the start, every emoji after it moves, so its colour formats are set
// again; an emoji typed at the end of a run of them changes the run. The
// keys go to the field itself: the bench's window is not the active one.
std::vector<double> keysIntoFullField(ChatAPI::Client& client, const FieldKeys& keys) {
    auto chat = showChat(client, 0);
    QLineEdit* field = chat->input();
    QLineEdit bare;
    if (keys.bare) {
        bare.setFont(field->font());
        bare.setMaxLength(field->maxLength());
        bare.resize(field->size());
        bare.show();
        field = &bare;
    }
    const qsizetype room = 10'000 - keysTyped * keys.key.size();
    QString text = keys.unit.repeated(room / keys.unit.size() + 1).first(room);
    if (text.back().isHighSurrogate())
        text.chop(1);
    field->setText(text);
    field->setCursorPosition(keys.atEnd ? static_cast<int>(text.size()) : 0);
    QCoreApplication::processEvents();
    std::vector<double> times;
    QElapsedTimer timer;
    for (int key = 0; key < keysTyped; ++key) {
        timer.restart();
        QKeyEvent down(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, keys.key);
        QApplication::sendEvent(field, &down);
        QCoreApplication::processEvents(); // formatted and painted
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return times;
}

} // namespace

int main(int argc, char** argv) {
    const bench::HermeticHome home;
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("seat8426"));
    QApplication::setApplicationName(QStringLiteral("seat8426"));

    // A service that takes connections and never answers: the screens only
    // draw what they are given and take keys, and no error comes up while
    // the loop runs (a request waits a minute before it gives up).
    QTcpServer silent;
    if (!silent.listen(QHostAddress::LocalHost)) {
        std::fprintf(stderr, "no loopback port: %s\n", qPrintable(silent.errorString()));
        return 1;
    }
    ChatAPI::Client offline({QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()), {}});
    std::vector<double> stalls;
    for (int run = 0; run < 3; ++run)
        stalls.push_back(pasteStallMs(offline));
    const Find find = findOver100k(offline);
    const std::vector<double> pages = pageDownFrames(offline);
    const std::vector<double> resizes = resizeFrames(offline);
    const QString han(100, QChar(0x597D));
    const QString key = QStringLiteral("字");
    const QString emoji = QStringLiteral("😀");
    const std::vector<double> plainKeys = keysIntoFullField(offline, {han, false, key});
    const std::vector<double> someEmojiKeys = keysIntoFullField(offline, {han + emoji, false, key});
    const std::vector<double> emojiKeys = keysIntoFullField(offline, {han.first(7) + emoji, false, key});
    const std::vector<double> emojiKeysBare =
        keysIntoFullField(offline, {han.first(7) + emoji, false, key, true});
    const std::vector<double> emojiAfterEmoji = keysIntoFullField(offline, {emoji, true, emoji});

    const double stall = bench::median(stalls);
    const double firstHit = bench::median(find.firstHitMs);
    const double pageP99 = bench::percentile(pages, 0.99);
    const double resizeP99 = bench::percentile(resizes, 0.99);
    std::printf("%-52s %14s %14s %5s\n", "figure", "value", "goal", "met");
    bench::row("paste of 1,000,000 characters: GUI stall (ms)", bench::medianAndRange(stalls, 1), "< 100",
               stall < 100 ? "yes" : "no");
    bench::row("find over 100,000 messages: first hit (ms)", bench::medianAndRange(find.firstHitMs, 1),
               "< 20", firstHit < 20 ? "yes" : "no");
    bench::row("find over 100,000 messages: opening the bar (ms)", QString::number(find.openMs, 'f', 1),
               "< 20", find.openMs < 20 ? "yes" : "no");
    bench::row("find over 100,000 messages: first key, 0.3 s later (ms)",
               QString::number(find.firstKeyMs, 'f', 1), "< 20", find.firstKeyMs < 20 ? "yes" : "no");
    bench::row("PageDown through 10,000 messages: frame p99 (ms)",
               QStringLiteral("%1 (%2 pages)").arg(pageP99, 0, 'f', 1).arg(pages.size()), "< 16",
               pageP99 < 16 ? "yes" : "no");
    bench::row("window resize step at 10,000 messages: frame p99 (ms)",
               QStringLiteral("%1 (%2 steps)").arg(resizeP99, 0, 'f', 1).arg(resizes.size()), "< 16",
               resizeP99 < 16 ? "yes" : "no");
    // A row without a goal is reported only.
    const auto keyRow = [](const char* name, const std::vector<double>& keys, bool goal = true) {
        const double p99 = bench::percentile(keys, 0.99);
        const char* met = p99 < 16 ? "yes" : "no";
        bench::row(name,
                   QStringLiteral("%1 (median %2)").arg(p99, 0, 'f', 1).arg(bench::median(keys), 0, 'f', 1),
                   goal ? "< 16" : "-", goal ? met : "-");
    };
    keyRow("key into a 10,000-character field: p99 (ms)", plainKeys);
    keyRow("the same, 100 colour emoji in it: p99 (ms)", someEmojiKeys);
    // A text of 1,100 emoji between every 7 Han characters costs a plain line
    // edit itself 6-10 ms a key on this kind of machine, as its speed comes
    // and goes: the colour's own share is held against that floor, measured
    // in the same run, as the cold start is held against its own.
    keyRow("the same, 1,100 colour emoji in it: p99 (ms)", emojiKeys, false);
    keyRow("the same, 1,100 emoji, line edit without colour, floor (ms)", emojiKeysBare, false);
    const double overFloor = bench::median(emojiKeys) / bench::median(emojiKeysBare);
    bench::row("1,100 colour emoji / floor (medians)", QString::number(overFloor, 'f', 2), "<= 2",
               overFloor <= 2 ? "yes" : "no");
    keyRow("emoji typed after 4,940 of them: p99 (ms)", emojiAfterEmoji);
    return 0;
}

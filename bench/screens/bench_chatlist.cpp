// The conversation's message list with 10,000 messages of mixed lengths, on
// the offscreen platform: a plain timed main that prints medians.
//
// The data source answers exactly as the conversation screen's does (dequeue
// "msg", bind, the message's hash as the content key), without the engine's
// network part.
#include <QApplication>
#include <QElapsedTimer>
#include <QList>
#include <QRandomGenerator>
#include <QScrollBar>
#include <algorithm>
#include <common/Measure.h>
#include <cstdio>
#include <functional>
#include <memory>
#include <screens/BubbleCell.h>
#include <service/Message.h>
#include <toolkit/TableView.h>
#include <toolkit/TableViewDataSource.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int messageCount = 10000;
constexpr int tableWidth = 390;
constexpr int tableHeight = 719; // the table of a 390x844 window under its bar

// The draws come from one generator in a fixed order, so adding, removing or moving one changes
// the messages after it and makes figures incomparable with earlier runs.
QList<ChatAPI::Message> makeConversation() {
    // Fixed seed: every run measures the same conversation.
    QRandomGenerator random(8426);
    const QString chinese =
        u"您好请问有什么可以帮您的订单已经发货预计明天送达谢谢感谢耐心等待我们会尽快处理"_s;
    const QStringList words{u"order"_s, u"parcel"_s, u"thanks"_s, u"tomorrow"_s, u"please"_s, u"20240518"_s};
    QList<ChatAPI::Message> messages;
    messages.reserve(messageCount);
    for (int i = 0; i < messageCount; ++i) {
        // One draw sets both role and length. The ranges give 45 % visitor, 47 % agent and 8 %
        // system, and the last digit chooses the length: 47 is an agent message of 30 to 119
        // characters, 95 a system message of 2 to 29.
        const int pick = random.bounded(100);
        const QString role = pick < 45 ? u"visitor"_s : pick < 92 ? u"agent"_s : u"system"_s;
        // Mostly short lines, some paragraphs, a few long letters.
        const int size = pick % 10 < 6   ? random.bounded(2, 30)
                         : pick % 10 < 9 ? random.bounded(30, 120)
                                         : random.bounded(120, 600);
        QString text;
        // Whole pieces are added until the target is reached, so a text can end a few characters
        // over it.
        while (text.size() < size) {
            // One piece in three is a word with a space, the others are one to three Chinese
            // characters. Starting at least five characters before the end keeps mid from running
            // short.
            if (random.bounded(3) == 0)
                text += words.at(random.bounded(words.size())) + u' ';
            else
                text += chinese.mid(random.bounded(chinese.size() - 4), random.bounded(1, 4));
            if (random.bounded(40) == 0)
                text += u'\n';
        }
        // The minute follows i and the hour advances every 600 messages, from 09 to 20. Message
        // 725 gets hour 9 + 1 and minute 5, so 10:05.
        const QString time =
            u"%1:%2"_s.arg(9 + i / 600 % 12, 2, 10, QChar(u'0')).arg(i % 60, 2, 10, QChar(u'0'));
        messages.append({u"m%1"_s.arg(i), role, text, time, role == u"agent"_s ? u"小王"_s : QString()});
    }
    return messages;
}

// Holds a list of its own, implicitly shared with the caller's until one of them changes. It is
// public so that the benchmark can append a message between two reloads.
class ListSource : public toolkit::TableViewDataSource {
public:
    explicit ListSource(QList<ChatAPI::Message> list)
        : messages(std::move(list)) {}

    int numberOfRows(toolkit::TableView&, int) override { return static_cast<int>(messages.size()); }
    toolkit::TableViewCell* cellForRow(toolkit::TableView& tableView, toolkit::IndexPath indexPath) override {
        // The cast holds because makeTable registers BubbleCell under this name. A reused cell
        // still shows its previous message until bind replaces it.
        auto* cell = static_cast<BubbleCell*>(tableView.dequeueReusableCell(u"msg"_s, indexPath));
        cell->bind(messages.at(indexPath.row));
        return cell;
    }
    // The key depends on the message and not on its row number, so a message that moves to another
    // row keeps its key.
    std::optional<std::size_t> rowContentKey(toolkit::TableView&, toolkit::IndexPath indexPath) override {
        return qHash(messages.at(indexPath.row));
    }

    QList<ChatAPI::Message> messages;
};

// The table gets the address of the source, not ownership. The source has to live until the table
// is destroyed or detached with setDataSource(nullptr).
std::unique_ptr<toolkit::TableView> makeTable(ListSource& source) {
    auto table = std::make_unique<toolkit::TableView>();
    table->setDataSource(&source);
    table->registerCellClass<BubbleCell>(u"msg"_s);
    table->setEstimatedRowHeight(BubbleCell::typicalRowHeight());
    table->resize(tableWidth, tableHeight);
    return table;
}

double timeMs(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// A goal that starts with '-' marks a figure for information only. Such rows carry met = true so
// that they cannot fail the run.
struct Row {
    const char* figure;
    QString value;
    const char* goal;
    bool met;
};

} // namespace

int main(int argc, char** argv) {
    // The platform plugin is chosen when QApplication is constructed, so the variable must be set
    // before that. A platform given by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QList<ChatAPI::Message> conversation = makeConversation();
    const int last = messageCount - 1;
    std::vector<Row> rows;

    // First frame: a new table with the whole list, scrolled to the last row
    // and painted.
    std::vector<double> firstFrame;
    for (int run = 0; run < 15; ++run) {
        ListSource source(conversation);
        // Creating and destroying the table both fall inside the timed work. grab paints at once,
        // so no event loop is needed to get the frame.
        firstFrame.push_back(timeMs([&] {
            auto table = makeTable(source);
            table->show();
            table->reloadData();
            table->scrollToRow({0, last}, toolkit::ScrollPosition::Bottom, false);
            (void)table->grab();
            table->setDataSource(nullptr);
        }));
    }
    const double first = bench::median(firstFrame);
    rows.push_back(
        {"first frame, last row shown (ms)", QString::number(first, 'f', 2), "< 150", first < 150});

    // A poll that brings one new message (what the app reloads for; a poll
    // with nothing new leaves the list alone): the table reloads and scrolls
    // to the new last row, animated.
    ListSource source(conversation);
    auto table = makeTable(source);
    table->show();
    table->reloadData();
    table->scrollToRow({0, last}, toolkit::ScrollPosition::Bottom, false);
    (void)table->grab();
    // Taken after the first frame, so the rows measured for it are not charged to the polls.
    const int measuredBefore = table->measurementCount();
    constexpr int polls = 200;
    std::vector<double> newMessage;
    for (int run = 0; run < polls; ++run) {
        // 7919 shares no factor with 10,000, so the picks spread over the list without repeating:
        // 0, 7919, 5838 and so on. The copy gets a new id because the original is still in the
        // list.
        ChatAPI::Message arrived = conversation.at((run * 7919) % messageCount);
        arrived.id = u"new%1"_s.arg(run);
        // Appending stays outside the timing. The first append also copies the list, which until
        // then is shared with conversation.
        source.messages.append(arrived);
        const int newLast = static_cast<int>(source.messages.size()) - 1;
        newMessage.push_back(timeMs([&] {
            table->reloadData();
            table->scrollToRow({0, newLast}, toolkit::ScrollPosition::Bottom, true);
        }));
        // Ends the animation outside the timing, so that the next poll starts from a settled
        // position.
        table->finishScrollAnimation();
    }
    const double poll = bench::median(newMessage);
    const double pollWorst = *std::max_element(newMessage.begin(), newMessage.end());
    rows.push_back(
        {"one new message: reload + scroll, median (ms)", QString::number(poll, 'f', 3), "< 2", poll < 2});
    rows.push_back({"  same, slowest of 200 (ms)", QString::number(pollWorst, 'f', 3), "-", true});
    // Allows one measurement for each added message. Measuring the whole list on each reload would
    // give over two million.
    const int measured = table->measurementCount() - measuredBefore;
    rows.push_back({"  rows measured by those reloads (the new ones)", QString::number(measured), "<= 200",
                    measured <= polls});

    // Binding a row: a reused cell takes another message and its frames.
    BubbleCell cell;
    cell.resize(tableWidth, 60);
    std::vector<double> binds;
    for (int i = 0; i < 2000; ++i) {
        const ChatAPI::Message& message = conversation.at((i * 7919) % messageCount);
        // timeMs returns milliseconds, so the factor of 1000 gives microseconds: 0.012 becomes 12.
        binds.push_back(timeMs([&] {
                            cell.bind(message);
                            (void)cell.heightForWidth(tableWidth);
                        }) *
                        1000.0);
    }
    const double bind = bench::median(binds);
    rows.push_back({"bind + measure a row, median (us)", QString::number(bind, 'f', 1), "-", true});

    // Cell widgets: scroll through the whole list a page at a time.
    int maxWidgets = table->cellWidgetCount();
    int maxVisible = static_cast<int>(table->visibleCells().size());
    QScrollBar* bar = table->verticalScrollBar();
    // Steps of 359 pixels, half the table's height, make neighbouring positions overlap. The
    // maximum is read again on each pass, so the loop follows it if the content height changes
    // while scrolling.
    for (int y = 0; y <= bar->maximum(); y += tableHeight / 2) {
        bar->setValue(y);
        maxWidgets = std::max(maxWidgets, table->cellWidgetCount());
        maxVisible = std::max(maxVisible, static_cast<int>(table->visibleCells().size()));
    }
    const int atEnd = table->cellWidgetCount();
    // Both peaks come from the same scroll. With at most 12 rows visible, up to 16 cell widgets
    // meet the goal.
    rows.push_back({"cell widgets, most while scrolling all rows", QString::number(maxWidgets),
                    "<= visible + 4", maxWidgets <= maxVisible + 4});
    rows.push_back({"  rows visible at most", QString::number(maxVisible), "-", true});
    rows.push_back({"  cell widgets at the end", QString::number(atEnd), "-", true});
    table->setDataSource(nullptr);

    std::printf("%-50s %12s %16s  %s\n", "figure (10,000 messages)", "value", "goal", "met");
    bool allMet = true;
    for (const Row& row : rows) {
        std::printf("%-50s %12s %16s  %s\n", row.figure, qPrintable(row.value), row.goal,
                    row.goal[0] == '-' ? ""
                    : row.met          ? "yes"
                                       : "NO");
        allMet = allMet && row.met;
    }
    // Machine-readable lines for scripts/bench, one per figure.
    if (qEnvironmentVariableIsSet("SEAT8426_BENCH_LINES"))
        for (const Row& row : rows)
            std::printf("BENCH|chat list: %s|%s|%s|%s\n", qPrintable(QString::fromUtf8(row.figure).trimmed()),
                        qPrintable(row.value), row.goal,
                        row.goal[0] == '-' ? "-"
                        : row.met          ? "yes"
                                           : "no");
    // A missed goal turns into exit code 1, so a calling script can notice it without reading the
    // table.
    return allMet ? 0 : 1;
}

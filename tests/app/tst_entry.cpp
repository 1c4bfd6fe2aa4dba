// The entry screen: its texts and layout, and the seat list it reads from
// seats.json at construction.
#include "AppFixture.h"
#include "TestMain.h"

#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSet>
#include <app/AppDelegate.h>
#include <app/Drafts.h>
#include <app/EntryViewController.h>
#include <app/NotificationSwitch.h>
#include <app/Seat.h>
#include <app/WindowPlacement.h>
#include <service/Config.h>
#include <toolkit/NavigationBar.h>
#include <toolkit/NavigationController.h>
#include <toolkit/Style.h>
#include <toolkit/WindowSize.h>

using testing::json;

// Lets a QList<Seat> travel in a QVariant, as the "expected" column of loadSeats_data does. It has
// to stand at global scope and before the first use with that type.
Q_DECLARE_METATYPE(QList<Seat>)

namespace {

// Qt takes a plain function pointer as message handler, so the lambda below cannot capture the
// caller's list and reaches it through this pointer. It is null except while warningsDuring runs.
QStringList* capturedWarnings = nullptr;

// The warnings (what reaches standard error) while `run` runs.
template <typename Run>
QStringList warningsDuring(Run run) {
    QStringList warnings;
    capturedWarnings = &warnings;
    // The replacement does not pass messages on, so until the previous handler is back, warnings
    // go into the list and debug or info messages are dropped.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg && capturedWarnings)
                capturedWarnings->append(text);
        });
    // A QCOMPARE that fails inside `run` returns from that callable only, so the handler is still
    // restored afterwards and the caller goes on to its own cleanup.
    run();
    qInstallMessageHandler(previous);
    // The list is a local of this function; the pointer must not outlast it.
    capturedWarnings = nullptr;
    return warnings;
}

} // namespace

// Qt Test calls initTestCase first, then runs each private slot as a case, once per row where a
// slot of the same name ending in _data supplies rows. The seat list is read when the screen is
// constructed, so a case that needs a particular seats.json puts it in place before building one.
class TestEntry : public QObject {
    Q_OBJECT
    Drafts m_drafts;
    NotificationSwitch m_notifications;
private Q_SLOTS:
    void initTestCase() {
        // Set before a case asks for the seats file or the preferences, since both locations are
        // derived from these names.
        apptest::useAppNames();
        m_host = apptest::closedLoopbackHost();
        // The client points at a port that refuses connections, so no case depends on a running
        // service.
        m_client = std::make_unique<ChatAPI::Client>(ChatAPI::Configuration{m_host, {}});
    }

    void texts() {
        // Launched without a link and without a stored seat, the delegate shows the entry screen.
        AppDelegate delegate(*m_client, m_drafts, m_notifications);
        QVERIFY(delegate.didFinishLaunching());
        EntryViewController* entry = delegate.entry();
        QVERIFY(entry);
        const auto labels = entry->findChildren<QLabel*>();
        // The three of the screen, and the paste field's problem line, hidden until needed.
        QCOMPARE(labels.size(), 4);
        // The indexes follow the order in which findChildren walks the object tree, so adding or
        // reordering a label in the screen shifts them.
        QCOMPARE(labels.at(3)->objectName(), QStringLiteral("problem"));
        QVERIFY(labels.at(3)->isHidden());
        QCOMPARE(labels.at(0)->text(), QStringLiteral("8426客服"));
        QCOMPARE(labels.at(1)->text(),
                 QStringLiteral("请通过座席专属链接打开本 App\n会自动识别客服，无需选择代号"));
        // The host in the example comes from the client's configuration; a host written into the
        // screen itself would fail here.
        QCOMPARE(labels.at(2)->text(), QStringLiteral("专属链接示例\nhttps://") + m_host +
                                           QStringLiteral("/c/8426lun/?a=座席代号"));
        for (const QLabel* label : labels) {
            // A QLabel guesses the format by default and could render text that looks like markup
            // as rich text.
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QCOMPARE(label->openExternalLinks(), false);
        }
        QCOMPARE(entry->title(), QString());
        // The default size, its frame fitted to the screen (see tst_window).
        QCOMPARE(delegate.window()->width(), toolkit::defaultWindowSize.width());
        QVERIFY(
            delegate.window()->screen()->availableGeometry().contains(delegate.window()->frameGeometry()));
        QCOMPARE(delegate.window()->windowTitle(), QStringLiteral("8426客服"));
        QVERIFY(delegate.window()->isVisible());
        // The bar keeps its title label even while hidden. Hidden, it must report a height of 0,
        // which lets the screen begin at the window's top edge.
        QCOMPARE(delegate.navigationController()->navigationBar()->titleLabel()->font().pixelSize(), 17);
        QCOMPARE(delegate.navigationController()->isNavigationBarHidden(), true);
        QCOMPARE(delegate.navigationController()->navigationBarHeight(), 0);
        QCOMPARE(delegate.navigationController()->viewControllers(), QList<toolkit::ViewController*>{entry});
    }

    void styleAndLayout() {
        AppDelegate delegate(*m_client, m_drafts, m_notifications);
        delegate.didFinishLaunching();
        EntryViewController* entry = delegate.entry();
        QCOMPARE(entry->palette().color(QPalette::Window), toolkit::rgba(0.95, 0.96, 0.98, 1));
        // Without this flag a child widget does not paint its palette's window colour, and the
        // colour checked above would never show.
        QVERIFY(entry->autoFillBackground());

        auto* title = entry->findChild<QLabel*>(QStringLiteral("title"));
        auto* hint = entry->findChild<QLabel*>(QStringLiteral("hint"));
        auto* example = entry->findChild<QLabel*>(QStringLiteral("example"));
        // A label renamed in the screen fails here instead of crashing on a null pointer below.
        QVERIFY(title && hint && example);

        QCOMPARE(title->font().pixelSize(), 28);
        QCOMPARE(title->font().weight(), QFont::Bold);
        QCOMPARE(title->palette().color(QPalette::WindowText), toolkit::rgba(0.11, 0.31, 0.85, 1));
        QVERIFY(!title->wordWrap());
        QCOMPARE(hint->font().pixelSize(), 15);
        QCOMPARE(hint->palette().color(QPalette::WindowText), toolkit::secondaryLabelColor());
        QVERIFY(hint->wordWrap());
        QVERIFY(hint->alignment() & Qt::AlignHCenter);
        QCOMPARE(example->font().pixelSize(), 13);
        QCOMPARE(example->palette().color(QPalette::WindowText), toolkit::rgba(0.06, 0.09, 0.16, 1));
        QVERIFY(example->wordWrap());
        QVERIFY(example->alignment() & Qt::AlignHCenter);

        // With the bar hidden the safe area starts at the top of the screen.
        for (const int width : {390, 240}) {
            delegate.window()->resize(width, 844);
            // Delivers the pending resize and layout events; measured earlier, the geometry could
            // still be that of the previous width.
            QCoreApplication::processEvents();
            QCOMPARE(entry->width(), width);
            QCOMPARE(entry->y(), 0);
            QCOMPARE(title->y(), 80);
            // QRect::center rounds down to whole pixels: at width 390 both sides must give 194, at
            // 240 they must give 119.
            QCOMPARE(title->geometry().center().x(), entry->rect().center().x());
            QCOMPARE(title->size(), title->sizeHint());
            // Each vertical position is checked against the widget above it, so a font with other
            // line heights moves the expectations along with the layout.
            QCOMPARE(hint->y(), title->y() + title->height() + 16);
            QCOMPARE(hint->x(), 28);
            // Two margins of 28 make 56: the texts get 334 of 390 pixels, and 184 of 240.
            QCOMPARE(hint->width(), width - 56);
            QCOMPARE(hint->height(), hint->heightForWidth(width - 56));
            QCOMPARE(example->y(), hint->y() + hint->height() + 24);
            QCOMPARE(example->x(), 28);
            QCOMPARE(example->width(), width - 56);
            // The paste row 24 below the example, between the same margins.
            const QWidget* pasteRow = entry->findChild<QLineEdit*>(QStringLiteral("link"))->parentWidget();
            QCOMPARE(pasteRow->y(), example->y() + example->height() + 24);
            QCOMPARE(pasteRow->x(), 28);
            QCOMPARE(pasteRow->width(), width - 56);
        }
        // Narrow: the texts wrap within the margins, the title stays on one line.
        QVERIFY(example->height() > QFontMetrics(example->font()).lineSpacing() * 2);
        // Still measured at 240, the last width of the loop.
        QCOMPARE(title->height(), title->sizeHint().height());
    }

    void entryWithoutNavigation() {
        // Outside a stack the screen still builds; opening a link does nothing visible.
        EntryViewController entry(*m_client, m_drafts, m_notifications);
        entry.show();
        QCOMPARE(entry.findChildren<QLabel*>().size(), 4);
        auto* field = entry.findChild<QLineEdit*>(QStringLiteral("link"));
        QVERIFY(field);
        field->setText(QStringLiteral("seat8426://open/K9"));
        // Return submits the pasted link. Even without a stack the seat's code is stored, in its
        // normalised form: K9 becomes k9.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(apptest::preferences().value(EntryViewController::agentCodeKey()).toString(),
                 QStringLiteral("k9"));
        // The preferences outlive the case, and a launch without a link reopens a stored seat
        // instead of showing the entry screen that other cases expect.
        apptest::preferences().remove(EntryViewController::agentCodeKey());
    }

    void fileLocation() {
        // The application's data files: organisation and application name under XDG_DATA_HOME.
        const QString expected =
            qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/seat8426/seat8426/seats.json");
        // XDG_DATA_HOME must be set for this run: when it is not, Qt falls back to a folder under
        // the home directory and the paths differ.
        QCOMPARE(apptest::seatsFilePath(), expected);
    }

    // The rows separate two outcomes. A file that is not an array made up of objects is ignored
    // whole, with a warning; within a proper array, an entry without a usable code is skipped
    // silently.
    void loadSeats_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QList<Seat>>("expected");
        QTest::addColumn<bool>("ignored"); // said on standard error

        const auto seat = [](const char* name, const char* code) {
            return Seat{QString::fromUtf8(name), QString::fromUtf8(code)};
        };

        QTest::newRow("no file") << false << QByteArray() << QList<Seat>{} << false;
        // Unlike a missing file, an empty one is present but not valid JSON, so it is reported.
        QTest::newRow("empty file") << true << QByteArray() << QList<Seat>{} << true;
        QTest::newRow("not JSON") << true << QByteArray("[{\"code\":") << QList<Seat>{} << true;
        QTest::newRow("an object") << true << json("{'code':'k9','name':'x'}") << QList<Seat>{} << true;
        QTest::newRow("an object holding seats")
            << true << json("{'seats':[{'code':'k9'}]}") << QList<Seat>{} << true;
        // A single element that is not an object discards the valid seats k9 and q7 as well.
        QTest::newRow("a number among the objects")
            << true << json("[{'code':'k9','name':'a'},3,{'code':'q7'}]") << QList<Seat>{} << true;
        QTest::newRow("a string among the objects")
            << true << json("[{'code':'k9'},'q7']") << QList<Seat>{} << true;
        QTest::newRow("null among the objects")
            << true << json("[null,{'code':'k9'}]") << QList<Seat>{} << true;
        QTest::newRow("an array in an array") << true << json("[[{'code':'k9'}]]") << QList<Seat>{} << true;
        QTest::newRow("a bare string") << true << json("'k9'") << QList<Seat>{} << true;
        // A valid list that happens to be empty, so there is nothing to report.
        QTest::newRow("an empty array") << true << json("[]") << QList<Seat>{} << false;
        QTest::newRow("one seat") << true << json("[{'code':'K9','name':'客服小李'}]")
                                  << QList<Seat>{seat("客服小李", "k9")} << false;
        QTest::newRow("code K9-x") << true << json("[{'code':'K9-x','name':'n'}]")
                                   << QList<Seat>{seat("n", "k9x")} << false;
        // Codes are not converted from other types: of the seven entries only the last survives,
        // and having no name it shows its code.
        QTest::newRow("numeric, null and missing codes")
            << true
            << json("[{'code':9,'name':'a'},{'code':null,'name':'b'},{'name':'c'},{'code':true},"
                    "{'code':['k9']},{'code':{'k':'k9'}},{'code':'ok'}]")
            << QList<Seat>{seat("ok", "ok")} << false;
        // Normalising '--- !' leaves nothing, which counts the same as an empty code.
        QTest::newRow("a code of only punctuation")
            << true << json("[{'code':'--- !','name':'gone'},{'code':'','name':'empty'},{'code':'a1'}]")
            << QList<Seat>{seat("a1", "a1")} << false;
        // Letters outside ASCII are kept and lowercased, so É-9 becomes é9, while spaces and the
        // full-width exclamation mark are dropped.
        QTest::newRow("Unicode codes stay whole")
            << true << json("[{'code':'  客服 A1！ '},{'code':'É-9'}]")
            << QList<Seat>{seat("客服a1", "客服a1"), seat("é9", "é9")} << false;
        // Trimming covers Unicode spaces too: the ideographic space U+3000 after Lee goes, the two
        // spaces inside the name stay.
        QTest::newRow("names trimmed, inner spaces stay")
            << true
            << json("[{'code':'a','name':'  客服 小李 \\n'},{'code':'b','name':'\\t Ann  Lee\\u3000'}]")
            << QList<Seat>{seat("客服 小李", "a"), seat("Ann  Lee", "b")} << false;
        // The fallback name is the normalised code, not the text in the file: A-1 appears as a1.
        QTest::newRow("names that are not text or are blank")
            << true
            << json(
                   "[{'code':'A-1','name':7},{'code':'b','name':null},{'code':'c','name':'   '},{'code':'d'},"
                   "{'code':'e','name':''},{'code':'f','name':'\\n\\u2028'},{'code':'g','name':['x']}]")
            << QList<Seat>{seat("a1", "a1"), seat("b", "b"), seat("c", "c"), seat("d", "d"),
                           seat("e", "e"),   seat("f", "f"), seat("g", "g")}
            << false;
        // K9 and k-9 both normalise to k9, yet loading keeps both entries; seatName decides
        // between them.
        QTest::newRow("duplicates stay, in order")
            << true << json("[{'code':'K9','name':'first'},{'code':'q7'},{'code':'k-9','name':'second'}]")
            << QList<Seat>{seat("first", "k9"), seat("q7", "q7"), seat("second", "k9")} << false;
        QTest::newRow("other keys are ignored")
            << true << json("[{'code':'k9','name':'n','off_duty':true,'extra':{'a':1}}]")
            << QList<Seat>{seat("n", "k9")} << false;
    }

    void loadSeats() {
        QFETCH(bool, present);
        QFETCH(QByteArray, content);
        QFETCH(QList<Seat>, expected);
        QFETCH(bool, ignored);
        if (present)
            apptest::writeSeatsFile(content);
        else
            apptest::removeSeatsFile();
        // The screen is built inside the capture because its constructor reads the file and gives
        // the warning.
        const QStringList warnings = warningsDuring([&] {
            const EntryViewController entry(*m_client, m_drafts, m_notifications);
            QCOMPARE(entry.seats(), expected);
        });
        // Removed before the checks below, which return on failure and would leave the file for
        // the next case.
        apptest::removeSeatsFile();
        // One warning for the whole file, however many elements are wrong.
        QCOMPARE(warnings.size(), ignored ? 1 : 0);
        if (ignored)
            QVERIFY2(
                warnings.first().startsWith(QStringLiteral("seat8426: ignoring ") + apptest::seatsFilePath()),
                qPrintable(warnings.first()));
    }

    void ignoredFileSaysWhy_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not JSON") << QByteArray("[{") << QStringLiteral("not JSON");
        QTest::newRow("an object") << json("{'code':'k9'}") << QStringLiteral("not a JSON array of seats");
        QTest::newRow("not all objects")
            << json("[{'code':'k9'},3]") << QStringLiteral("an element of the array is not an object");
        // One byte over the limit. Spaces alone are not JSON either, so expecting this reason also
        // shows that the size is judged before the content.
        QTest::newRow("too large") << QByteArray(maxSeatsFileBytes + 1, ' ')
                                   << QStringLiteral("larger than %1 bytes").arg(maxSeatsFileBytes);
    }
    void ignoredFileSaysWhy() {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        apptest::writeSeatsFile(content);
        const QStringList warnings = warningsDuring(
            [this] { (void)EntryViewController(*m_client, m_drafts, m_notifications).seats(); });
        apptest::removeSeatsFile();
        QCOMPARE(warnings.size(), 1);
        // The reason has to follow a colon and a space, so a match elsewhere in the message, such
        // as in the path, is not enough.
        QVERIFY2(warnings.first().contains(u": " + reason), qPrintable(warnings.first()));
    }

    void firstSeatGivesTheName() {
        const QList<Seat> seats =
            seatsFromJson(json("[{'code':'K9','name':'first'},{'code':'k-9','name':'second'}]"));
        QCOMPARE(seatName(seats, QStringLiteral("k9")), QStringLiteral("first"));
        // A code that no seat has serves as its own name.
        QCOMPARE(seatName(seats, QStringLiteral("z7")), QStringLiteral("z7"));
    }

    void seatIsAValue() {
        const Seat a{QStringLiteral("n"), QStringLiteral("k9")};
        const Seat b{QStringLiteral("n"), QStringLiteral("k9")};
        const Seat c{QStringLiteral("m"), QStringLiteral("k9")};
        QVERIFY(a == b);
        // The codes match and only the names differ, so equality must take the name into account.
        QVERIFY(!(a == c));
        // QSet relies on equal values having equal hashes; otherwise it could hold both a and b.
        QCOMPARE(qHash(a), qHash(b));
        const QSet<Seat> set{a, b, c};
        // Three values go in, and b collapses into a, leaving a and c.
        QCOMPARE(set.size(), 2);
    }

private:
    QString m_host;
    // Created in initTestCase rather than with the object, so that the application names are set
    // first.
    std::unique_ptr<ChatAPI::Client> m_client;
};

// The class is declared in a source file, so the moc output included below is needed for its
// Q_OBJECT code to link.
SEAT_TEST_MAIN(TestEntry)
#include "tst_entry.moc"

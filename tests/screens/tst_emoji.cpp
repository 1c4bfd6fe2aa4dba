// Emoji in colour wherever the screen draws text a person typed or the
// service sent: the chat field and the find field as keys and input methods
// fill them, the seat's name in the title, the agent's name on the meta line,
// a notice's text and the status line.
#include <ChatFixture.h>
#include <QApplication>
#include <QInputMethodEvent>
#include <screens/BubbleCell.h>
#include <screens/FindBar.h>
#include <toolkit/EmojiField.h>
#include <toolkit/NavigationBar.h>
#include <toolkit/NavigationController.h>

using namespace Qt::Literals::StringLiterals;
using seatserver::Route;

namespace {

// The saturated yellow of a colour emoji face; a black outline has none.
bool isEmojiYellow(const QColor& c) {
    return c.red() > 200 && c.green() > 130 && c.blue() < 90;
}

// The background an input method gives its preedit below.
const QColor preeditBackground(0, 200, 0);

int pixelsOf(QWidget* widget, const std::function<bool(const QColor&)>& match) {
    const QImage image = widget->grab().toImage();
    int found = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            found += match(image.pixelColor(x, y)) ? 1 : 0;
    return found;
}

int yellowIn(QWidget* widget) {
    return pixelsOf(widget, isEmojiYellow);
}

int preeditIn(QWidget* widget) {
    return pixelsOf(widget, [](const QColor& c) { return c == preeditBackground; });
}

// Keys as the keyboard sends them: one event for each character a key makes
// (an emoji key sends its whole surrogate pair), a few named keys in <>.
void press(QWidget* target, const QString& token) {
    const QHash<QString, std::pair<Qt::Key, Qt::KeyboardModifiers>> named{
        {u"<Home>"_s, {Qt::Key_Home, Qt::NoModifier}},
        {u"<End>"_s, {Qt::Key_End, Qt::NoModifier}},
        {u"<Left>"_s, {Qt::Key_Left, Qt::NoModifier}},
        {u"<S-Left>"_s, {Qt::Key_Left, Qt::ShiftModifier}},
        {u"<S-Home>"_s, {Qt::Key_Home, Qt::ShiftModifier}},
        {u"<BS>"_s, {Qt::Key_Backspace, Qt::NoModifier}},
        {u"<undo>"_s, {Qt::Key_Z, Qt::ControlModifier}},
        {u"<redo>"_s, {Qt::Key_Y, Qt::ControlModifier}},
    };
    if (const auto key = named.find(token); key != named.end()) {
        QTest::keyClick(target, key->first, key->second);
        return;
    }
    for (qsizetype i = 0; i < token.size(); ++i) {
        const qsizetype length = token.at(i).isHighSurrogate() && i + 1 < token.size() ? 2 : 1;
        const QString text = token.mid(i, length);
        i += length - 1;
        QKeyEvent down(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
        QApplication::sendEvent(target, &down);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
        QApplication::sendEvent(target, &up);
    }
}

// What an edit leaves for the person: the text, where the cursor and the
// selection are, and what undo and redo would do.
QString editState(const QLineEdit& field) {
    return u"text '%1' cursor %2 selection %3+%4 undo %5 redo %6 modified %7"_s.arg(field.text())
        .arg(field.cursorPosition())
        .arg(field.selectionStart())
        .arg(field.selectionLength())
        .arg(field.isUndoAvailable())
        .arg(field.isRedoAvailable())
        .arg(field.isModified());
}

// How wide a field lays its text out: from where the cursor stands at the
// start to where it stands at the end.
int drawnWidth(QLineEdit& field) {
    const int cursor = field.cursorPosition();
    const auto x = [&](int position) {
        field.setCursorPosition(position);
        return field.inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
    };
    const int width = x(static_cast<int>(field.text().size())) - x(0);
    field.setCursorPosition(cursor);
    return width;
}

} // namespace

class TestEmoji : public QObject {
    Q_OBJECT
    std::unique_ptr<ChatFixture> f;

    // The conversation with the seat "emo" in a navigation stack, in front,
    // under the name the seat list gives it.
    struct Screen {
        std::unique_ptr<toolkit::NavigationController> nav;
        ChatViewController* chat = nullptr;
    };
    Screen open(const QString& name = u"客服"_s) {
        Screen screen;
        screen.chat = new ChatViewController(*f->client, u"emo"_s, name);
        screen.chat->conversation().setPollInterval(1h);
        screen.nav = std::make_unique<toolkit::NavigationController>(screen.chat);
        screen.nav->resize(390, 844);
        screen.nav->show();
        screen.nav->activateWindow();
        if (!QTest::qWaitForWindowActive(screen.nav.get()))
            qWarning("window not active");
        return screen;
    }
    bool live(const Screen& screen) {
        return ChatFixture::waitConnected(*screen.chat) &&
               f->waitForSocket(screen.chat->conversation().sessionId()) &&
               QTest::qWaitFor([&] { return QApplication::focusWidget() == screen.chat->input(); });
    }
    QLineEdit* focusedField() { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); }

private Q_SLOTS:
    void init() {
        f = std::make_unique<ChatFixture>([](seatserver::Config& config) {
            config.seats.append({u"emo"_s, u"客服😀"_s, false, {}});
        });
    }
    void cleanup() {
        QTRY_COMPARE(f->client->requestsInFlight(), 0);
        f.reset();
    }

    void fieldsDrawEmojiInColour_data() {
        QTest::addColumn<bool>("find");
        QTest::addColumn<bool>("typed");
        QTest::newRow("chat field, typed") << false << true;
        QTest::newRow("chat field, set") << false << false;
        QTest::newRow("find field, typed") << true << true;
        QTest::newRow("find field, set") << true << false;
    }
    void fieldsDrawEmojiInColour() {
        QFETCH(bool, find);
        QFETCH(bool, typed);
        Screen screen = open();
        QVERIFY(live(screen));
        if (find) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
            QVERIFY(screen.chat->isFinding());
            QCOMPARE(QApplication::focusWidget(), screen.chat->findBar()->field());
        }
        QLineEdit* field = focusedField();
        QVERIFY(field);
        if (typed) {
            press(field, u"好的"_s);
            press(field, u"😀"_s);
        } else {
            field->setText(u"好的😀"_s);
        }
        QCOMPARE(field->text(), u"好的😀"_s);
        QTRY_VERIFY2(yellowIn(field) > 60, qPrintable(QString::number(yellowIn(field))));
        // Typing on after it, and before it, keeps it in colour.
        press(field, u"ok"_s);
        QCOMPARE(field->text(), u"好的😀ok"_s);
        press(field, u"<Home>"_s);
        press(field, u"abc"_s);
        QCOMPARE(field->text(), u"abc好的😀ok"_s);
        QTRY_VERIFY2(yellowIn(field) > 60, qPrintable(QString::number(yellowIn(field))));
        // Gone with the emoji.
        field->setText(u"abc"_s);
        QTRY_COMPARE(yellowIn(field), 0);
    }

    // A field full of emoji: those in view are in colour wherever the cursor
    // takes the view.
    void aFieldFullOfEmoji_data() {
        QTest::addColumn<QString>("unit");
        QTest::newRow("each between two characters") << u"😀好"_s;
        QTest::newRow("one run of emoji") << u"😀"_s;
        QTest::newRow("one run, with selectors") << u"😀\uFE0F"_s;
    }
    void aFieldFullOfEmoji() {
        QFETCH(QString, unit);
        Screen screen = open();
        QVERIFY(live(screen));
        QLineEdit* field = focusedField();
        const QString text = unit.repeated(300);
        field->setText(text); // the cursor at the end, in view
        QTRY_VERIFY2(yellowIn(field) > 300, qPrintable(QString::number(yellowIn(field))));
        press(field, u"<Home>"_s);
        QTRY_VERIFY2(yellowIn(field) > 300, qPrintable(QString::number(yellowIn(field))));
        press(field, u"x"_s);
        QTRY_VERIFY2(yellowIn(field) > 300, qPrintable(QString::number(yellowIn(field))));
        // Into the middle, and typing there.
        field->setCursorPosition(text.size() / 2);
        press(field, u"y"_s);
        QTRY_VERIFY2(yellowIn(field) > 300, qPrintable(QString::number(yellowIn(field))));
    }

    // Emoji far from the cursor come into view as the field grows with the
    // window, and are in colour there.
    void emojiComingIntoViewAsTheWindowWidens() {
        Screen screen = open();
        QVERIFY(live(screen));
        QLineEdit* field = focusedField();
        field->setText(u"好"_s.repeated(60) + u"😀"_s);
        press(field, u"<Home>"_s);
        QCoreApplication::processEvents();
        QCOMPARE(yellowIn(field), 0); // out of view
        screen.nav->resize(1600, 844);
        QTRY_VERIFY(field->width() > 1100);
        QTRY_VERIFY2(yellowIn(field) > 60, qPrintable(QString::number(yellowIn(field))));
    }

    // The same keys into the chat field and into a plain line edit leave the
    // same text, cursor, selection and undo history: the formats change
    // nothing a person edits.
    void formattingLeavesTheEditAlone_data() {
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("typed after the emoji") << QStringList{u"a😀b"_s, u"c"_s};
        QTest::newRow("typed before the emoji") << QStringList{u"😀x"_s, u"<Home>"_s, u"ab"_s, u"<Left>"_s};
        QTest::newRow("a selection across the emoji")
            << QStringList{u"x😀y"_s, u"<S-Left>"_s, u"<S-Left>"_s, u"<S-Left>"_s};
        QTest::newRow("a selection typed over") << QStringList{u"好😀"_s, u"<S-Home>"_s, u"z"_s, u"😀"_s};
        QTest::newRow("undo and redo")
            << QStringList{u"hi 😀"_s, u"<Home>"_s, u"😀"_s, u"<undo>"_s, u"<undo>"_s, u"<redo>"_s};
        QTest::newRow("backspace over the emoji") << QStringList{u"a😀😀"_s, u"<BS>"_s, u"<BS>"_s};
        QTest::newRow("an emoji typed over with digits") << QStringList{u"😀😀"_s, u"<S-Left>"_s, u"12"_s};
        QTest::newRow("a character typed into a run") << QStringList{u"😀😀"_s, u"<Left>"_s, u"3"_s};
    }
    void formattingLeavesTheEditAlone() {
        QFETCH(QStringList, keys);
        Screen screen = open();
        QVERIFY(live(screen));
        QLineEdit* field = focusedField();
        QCOMPARE(field, screen.chat->input());
        QLineEdit plain;
        plain.setFont(field->font());
        plain.setMaxLength(field->maxLength());
        for (const QString& key : std::as_const(keys)) {
            press(QApplication::focusWidget(), key);
            press(&plain, key);
            // The queued formats are in place.
            QCoreApplication::processEvents();
            QCOMPARE(editState(*field), editState(plain));
        }
        if (!toolkit::findEmojiSpans(field->text()).isEmpty())
            QVERIFY2(yellowIn(field) > 60, qPrintable(QString::number(yellowIn(field))));
        // As wide as the same text set afresh into a new field: no format
        // left over from an earlier text on what is there now (a digit or a
        // letter in the emoji face is wider).
        QLineEdit fresh;
        fresh.setFont(field->font());
        toolkit::keepEmojiInColour(fresh);
        fresh.setText(field->text());
        QCoreApplication::processEvents();
        QCOMPARE(drawnWidth(*field), drawnWidth(fresh));
    }

    // An input method composing in the field: its preedit and the format it
    // gave it stay as it set them; once it commits, the emoji are in colour again.
    void inputMethodPreeditIsLeftAlone() {
        Screen screen = open();
        QVERIFY(live(screen));
        QLineEdit* field = focusedField();
        press(field, u"好😀"_s);
        QTRY_VERIFY(yellowIn(field) > 60);

        QTextCharFormat underlined;
        underlined.setFontUnderline(true);
        underlined.setBackground(preeditBackground);
        QInputMethodEvent composing(u"ni"_s, {{QInputMethodEvent::TextFormat, 0, 2, underlined},
                                              {QInputMethodEvent::Cursor, 2, 1, {}}});
        QApplication::sendEvent(QApplication::focusWidget(), &composing);
        const QRect cursor = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        QVERIFY(preeditIn(field) > 20);
        // Whatever was queued has run.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY2(preeditIn(field) > 20, "the preedit lost its format");
        QCOMPARE(field->inputMethodQuery(Qt::ImCursorRectangle).toRect(), cursor);
        QCOMPARE(field->text(), u"好😀"_s);

        QInputMethodEvent committed;
        committed.setCommitString(u"你"_s);
        QApplication::sendEvent(QApplication::focusWidget(), &committed);
        QCOMPARE(field->text(), u"好😀你"_s);
        QCOMPARE(field->cursorPosition(), 4);
        QTRY_VERIFY2(yellowIn(field) > 60, "the emoji did not come back in colour");
        QCOMPARE(preeditIn(field), 0);
    }

    // Labels that show text from outside: an emoji in it is drawn in colour,
    // and the text is still plain text.
    void labelsDrawEmojiInColour_data() {
        QTest::addColumn<QString>("label");
        QTest::newRow("meta line (the agent's name)") << u"meta"_s;
        QTest::newRow("title (the seat's name)") << u"title"_s;
        QTest::newRow("notice (the service's words)") << u"notice"_s;
        QTest::newRow("status line") << u"status"_s;
    }
    void labelsDrawEmojiInColour() {
        QFETCH(QString, label);
        if (label == u"notice"_s)
            f->server->failNext(Route::ListMessages, 1, 503, testing::json("{'detail':'维护中😀，请稍后'}"));
        // The seat list's name stays the title while no session names the seat.
        if (label == u"title"_s)
            f->server->failNext(Route::StartSession, 1, 503, testing::json("{'detail':'维护中'}"));
        Screen screen = open(label == u"title"_s ? u"客服😀"_s : u"客服"_s);
        ChatViewController& chat = *screen.chat;
        QLabel* shown = nullptr;
        if (label == u"notice"_s || label == u"title"_s) {
            QTRY_VERIFY(ChatFixture::alert(chat));
            shown = ChatFixture::alert(chat)->findChild<QLabel*>(u"alertMessage"_s);
            QVERIFY(shown);
        } else {
            QVERIFY(live(screen));
        }
        if (label == u"notice"_s) {
            QCOMPARE(shown->text(), u"维护中😀，请稍后"_s);
        } else if (label == u"title"_s) {
            shown = screen.nav->navigationBar()->titleLabel();
            QCOMPARE(shown->text(), u"客服😀"_s);
        } else if (label == u"meta"_s) {
            QVERIFY(f->server->agentSay(chat.conversation().sessionId(), u"您好"_s));
            QTRY_COMPARE(chat.conversation().messages().size(), 1);
            chat.table()->finishScrollAnimation();
            auto* cell = static_cast<BubbleCell*>(chat.table()->cellForRow({0, 0}));
            QVERIFY(cell);
            shown = cell->meta();
            QVERIFY(shown->text().startsWith(u"客服😀"_s));
        } else if (label == u"status"_s) {
            // Seat codes hold no emoji (they are dropped from a code), so
            // the line is given one here.
            chat.statusLabel()->setText(u"代号 😀 · 已连接"_s);
            shown = chat.statusLabel();
        }
        QTRY_VERIFY2(yellowIn(shown) > 20, qPrintable(QString::number(yellowIn(shown))));
        QCOMPARE(shown->textFormat(), Qt::PlainText);
        // All of it on the label as laid out: nothing of the face is cut off.
        QVERIFY(shown->width() >= shown->sizeHint().width() || shown->wordWrap());
    }
};

SEAT_TEST_MAIN(TestEmoji)
#include "tst_emoji.moc"

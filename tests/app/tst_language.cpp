// The client's language: English where the visitor's UI languages put it
// before Chinese, from the built-in catalogue; else Chinese, with Qt's own
// texts in Chinese: the input's context menu, and transport errors in the
// notice, which keep their kind and code.
#include "AppFixture.h"
#include "TestMain.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTranslator>
#include <app/QtLanguage.h>
#include <app/UnreadNotifier.h>
#include <screens/BubbleCell.h>
#include <screens/ChatViewController.h>
#include <server/Server.h>
#include <service/Client.h>
#include <service/Config.h>
#include <service/Session.h>
#include <toolkit/AlertController.h>
#include <toolkit/BarButtonItem.h>
#include <toolkit/NavigationItem.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// One Han character is enough for a match, so a text that is half English passes too. Callers
// therefore pair this with a second check that no English is left.
bool hasHan(const QString& text) {
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    return han.match(text).hasMatch();
}

} // namespace

// The tests share the translators installed in the process. initTestCase puts Chinese in for the
// whole run, and englishCatalogue lays English over it and must take it off again, or the Chinese
// tests after it would fail.
class TestLanguage : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    // Started once for all rows. It is declared after m_dir and so destroyed before it, which
    // keeps the server's data directory on disk for as long as the server lives.
    std::unique_ptr<seatserver::Server> m_untrusted;
    std::unique_ptr<ChatAPI::Client> m_client; // a row's

private Q_SLOTS:
    void initTestCase() {
        apptest::useAppNames();
        QVERIFY(installLanguage(*QCoreApplication::instance(), Language::Chinese));
        // A server whose development CA nobody trusts.
        m_dir = std::make_unique<QTemporaryDir>();
        seatserver::Config config;
        config.dataDir = m_dir->path();
        config.seats = {{QStringLiteral("k9"), QStringLiteral("客服一"), false, {}}};
        auto started = seatserver::Server::start(config);
        // QFAIL returns from the function, so the move below is reached only with a started
        // server.
        if (!started)
            QFAIL(qPrintable(started.error()));
        m_untrusted = std::move(*started);
    }
    // Runs after every row. Requests must have ended before their client is destroyed; the chat
    // controllers are locals of the tests and are gone by now. Tests that made no client leave the
    // pointer null.
    void cleanup() {
        if (m_client)
            QTRY_COMPARE(m_client->requestsInFlight(), 0);
        m_client.reset();
    }

    // The visitor's UI languages, most wanted first, choose the catalogue.
    void languageOfTheVisitor_data() {
        QTest::addColumn<QStringList>("uiLanguages");
        QTest::addColumn<bool>("english");
        QTest::newRow("en_US") << QStringList{u"en-US"_s, u"en"_s} << true;
        QTest::newRow("en_GB, then Chinese") << QStringList{u"en-GB"_s, u"zh-CN"_s} << true;
        // A language that is neither English nor Chinese is passed over, and the search goes on to
        // the next entry.
        QTest::newRow("French, then English") << QStringList{u"fr-FR"_s, u"fr"_s, u"en"_s} << true;
        // Both languages are listed here, so it is the order that decides.
        QTest::newRow("Chinese, then English") << QStringList{u"zh-Hans-CN"_s, u"en-US"_s} << false;
        QTest::newRow("zh_TW") << QStringList{u"zh-TW"_s} << false;
        QTest::newRow("C") << QStringList{u"C"_s} << false;
        QTest::newRow("POSIX") << QStringList{u"POSIX"_s} << false;
        // A list that names neither language, or holds nothing, falls back to Chinese.
        QTest::newRow("none") << QStringList{} << false;
        QTest::newRow("German alone") << QStringList{u"de-DE"_s} << false;
        QTest::newRow("a name like en_US.UTF-8") << QStringList{u"en_US.UTF-8"_s} << true;
    }
    void languageOfTheVisitor() {
        QFETCH(QStringList, uiLanguages);
        QFETCH(bool, english);
        QCOMPARE(languageFor(uiLanguages), english ? Language::English : Language::Chinese);
    }

    // The English catalogue is built in and complete enough to read a
    // conversation screen by: its button, status line and menu.
    void englishCatalogue() {
        QTranslator english;
        QVERIFY(english.load(u"seat8426_en"_s, u":/i18n"_s));
        // Qt asks the translator installed last first, so English wins over the Chinese one from
        // initTestCase.
        QVERIFY(QCoreApplication::installTranslator(&english));
        // A failed QCOMPARE returns early, and the guard still removes the translator then. Being
        // declared after it, the guard runs while the translator exists.
        const auto removed = qScopeGuard([&english] { QCoreApplication::removeTranslator(&english); });
        m_client = apptest::closedLoopbackClient();
        ChatViewController chat(*m_client, u"k9"_s, u"客服一"_s);
        chat.resize(390, 844);
        chat.show();
        QCOMPARE(chat.sendBtn()->text(), u"Send"_s);
        QCOMPARE(chat.sendBtn()->accessibleName(), u"Send"_s);
        QCOMPARE(chat.input()->placeholderText(), u"Type a message"_s);
        // Only the start is compared, because the rest of the line follows the state of the
        // connection. The full line is checked at the end, once connecting has failed.
        QVERIFY2(chat.statusLabel()->text().startsWith(u"Seat k9 · "_s),
                 qPrintable(chat.statusLabel()->text()));
        QCOMPARE(ChatViewController::noticeText(ChatAPI::Error::service(502)), u"Request failed (502)"_s);
        // The message has no text of its own. What is shown is built from the flag and the file
        // name, and only the label is translated: the name stays in Chinese.
        ChatAPI::Message file{u"m1"_s, u"agent"_s, {}, u"10:30"_s, {}};
        file.attachmentNotice = true;
        file.fileName = u"发票.pdf"_s;
        QCOMPARE(BubbleCell::shownText(file), u"[Attachment] 发票.pdf"_s);
        // A count of 1 gives the message alone; a count of 3 puts "3 new messages: " before it.
        QCOMPARE(notificationBody(1, u"你好"_s, 120), u"你好"_s);
        QCOMPARE(notificationBody(3, u"你好"_s, 120), u"3 new messages: 你好"_s);
        QCOMPARE(chat.navigationItem()->rightBarButtonItem()->title(), u"Menu"_s);
        // wait() needs the signal to come after the spy exists. The checks above run no event
        // loop, so no network answer can have been delivered yet.
        QSignalSpy finished(&chat.conversation(), &Conversation::connectFinished);
        QVERIFY(finished.wait(20000));
        QCOMPARE(chat.statusLabel()->text(), u"Seat k9 · Connection failed"_s);
    }

    void contextMenuIsChinese() {
        QLineEdit input(QStringLiteral("你好"));
        input.selectAll();
        // The caller owns the menu that Qt creates here.
        const std::unique_ptr<QMenu> menu(input.createStandardContextMenu());
        QStringList texts;
        // Qt puts the shortcut after a tab, as in "\tCtrl+C". It is cut off because the "trl" in
        // it would match the pattern for English words below.
        for (const QAction* action : menu->actions())
            if (!action->isSeparator())
                texts << action->text().section(u'\t', 0, 0);
        // Undo, redo, cut, copy, paste, delete and select all.
        QCOMPARE(texts.size(), 7);
        // Three lowercase letters in a row betray an untranslated word, while a mnemonic such as
        // "(&C)" passes.
        for (const QString& text : std::as_const(texts))
            QVERIFY2(hasHan(text) && !text.contains(QRegularExpression(QStringLiteral("[a-z]{3}"))),
                     qPrintable(texts.join(u' ')));
    }

    void transportErrors_data() {
        QTest::addColumn<bool>("refused"); // else a certificate nobody trusts
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("english");
        QTest::newRow("connection refused")
            << true << int(QNetworkReply::ConnectionRefusedError) << QStringLiteral("Connection refused");
        QTest::newRow("untrusted certificate")
            << false << int(QNetworkReply::SslHandshakeFailedError) << QStringLiteral("SSL handshake failed");
    }
    void transportErrors() {
        QFETCH(bool, refused);
        QFETCH(int, code);
        QFETCH(QString, english);
        // The untrusted server does listen, so that row gets past the TCP connection and fails in
        // the TLS handshake.
        m_client =
            refused ? apptest::closedLoopbackClient()
                    : std::make_unique<ChatAPI::Client>(ChatAPI::Configuration{m_untrusted->hostPort(), {}});

        ChatViewController chat(*m_client, QStringLiteral("k9"), QStringLiteral("客服一"));
        // Both spies are in place before show(), so no signal that showing sets off is missed.
        QSignalSpy finished(&chat.conversation(), &Conversation::connectFinished);
        QSignalSpy notices(&chat.conversation(), &Conversation::notice);
        chat.resize(390, 844);
        chat.show();
        QVERIFY(finished.wait(20000));
        // wait() succeeds on any outcome; the signal's first argument tells that connecting
        // failed.
        QCOMPARE(finished.first().first().toBool(), false);
        const toolkit::AlertController* notice = chat.presentedViewController();
        QVERIFY(notice);
        // Han alone would also accept a Chinese lead-in followed by Qt's English detail, so the
        // English text is ruled out as well.
        QVERIFY2(hasHan(notice->message()) && !notice->message().contains(english),
                 qPrintable(notice->message()));

        // The notice is the network layer's, and so is the error value behind it, with its code.
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().value<Conversation::ErrorKind>(),
                 Conversation::ErrorKind::Transport);
        // The notice shows no code, so the same request is made again directly to get the error
        // value. waitFor runs the event loop until the coroutine ends. The equal messages at the
        // end tie this error to the notice.
        const auto session = QCoro::waitFor(ChatAPI::startSession(*m_client, QStringLiteral("k9"), false));
        QVERIFY(!session);
        QCOMPARE(session.error().kind, ChatAPI::Error::Kind::Transport);
        QCOMPARE(Conversation::kindOf(session.error()), Conversation::ErrorKind::Transport);
        QCOMPARE(session.error().code, code);
        QCOMPARE(session.error().message, notice->message());
    }
};

SEAT_TEST_MAIN(TestLanguage)
#include "tst_language.moc"

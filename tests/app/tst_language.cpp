// Qt's own texts in Chinese: the input's context menu, and transport errors
// in the notice, which keep their domain and code.
#include "AppFixture.h"
#include "TestMain.h"

#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <app/QtLanguage.h>
#include <screens/ChatViewController.h>
#include <server/Server.h>
#include <service/Config.h>
#include <service/Request.h>
#include <service/Session.h>
#include <toolkit/AlertController.h>

namespace {

bool hasHan(const QString& text) {
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    return han.match(text).hasMatch();
}

} // namespace

class TestLanguage : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<seatserver::Server> m_untrusted;

private Q_SLOTS:
    void initTestCase() {
        apptest::useAppNames();
        QVERIFY(installQtChinese(*QCoreApplication::instance()));
        // A server whose development CA nobody trusts.
        m_dir = std::make_unique<QTemporaryDir>();
        seatserver::Config config;
        config.dataDir = m_dir->path();
        config.seats = {{QStringLiteral("k9"), QStringLiteral("客服一"), false, {}}};
        auto started = seatserver::Server::start(config);
        if (!started)
            QFAIL(qPrintable(started.error()));
        m_untrusted = std::move(*started);
    }
    void cleanup() {
        ChatAPI::setServiceHostOverride({});
        QTRY_COMPARE(ChatAPI::repliesInFlight(), 0);
    }

    void contextMenuIsChinese() {
        QLineEdit input(QStringLiteral("你好"));
        input.selectAll();
        const std::unique_ptr<QMenu> menu(input.createStandardContextMenu());
        QStringList texts;
        for (const QAction* action : menu->actions())
            if (!action->isSeparator())
                texts << action->text().section(u'\t', 0, 0);
        QCOMPARE(texts.size(), 7);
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
        ChatAPI::setServiceHostOverride(refused ? apptest::closedLoopbackHost() : m_untrusted->hostPort());

        ChatViewController chat(QStringLiteral("k9"), QStringLiteral("客服一"));
        QSignalSpy finished(&chat, &ChatViewController::connectFinished);
        chat.resize(390, 844);
        chat.show();
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().first().toBool(), false);
        const toolkit::AlertController* notice = chat.presentedViewController();
        QVERIFY(notice);
        QVERIFY2(hasHan(notice->message()) && !notice->message().contains(english),
                 qPrintable(notice->message()));

        // The error value behind the notice keeps the network layer's domain and code.
        const auto session = QCoro::waitFor(ChatAPI::startSession(QStringLiteral("k9"), false));
        QVERIFY(!session);
        QCOMPARE(session.error().domain, ChatAPI::Error::transportDomain);
        QCOMPARE(session.error().code, code);
        QCOMPARE(session.error().message, notice->message());
    }
};

SEAT_TEST_MAIN(TestLanguage)
#include "tst_language.moc"

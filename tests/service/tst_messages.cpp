// Listing and sending messages, and reading message objects.
#include "ServiceFixture.h"

#include <CoreTestMain.h>
#include <QJsonArray>
#include <service/Answers.h>
#include <service/ListingScan.h>
#include <service/Messages.h>
#include <service/SocketFrame.h>
#include <service/VisitorSocket.h>

using namespace ChatAPI;
using namespace Qt::Literals::StringLiterals;
using testing::json;
using testing::ScriptedAnswer;

using MessageList = QList<Message>;
// addColumn and QFETCH carry row values in a QVariant, so the optional message needs a metatype.
// The macro has to stand at global scope and ahead of the first table that uses the type.
Q_DECLARE_METATYPE(std::optional<Message>)

namespace {
// Text comes before role here, so a row can give just an id and a text. Message itself is filled
// in the order id, role, text, time, agent, so msg("m1", "t", "agent") yields the role "agent" and
// the text "t".
Message msg(const char* id, const char* text = "", const char* role = "", const char* time = "",
            const char* agent = "") {
    // The fields are filled by position: a field inserted among the first five of Message would
    // shift these values without a word from the compiler if it is a string too.
    return {QString::fromUtf8(id), QString::fromUtf8(role), QString::fromUtf8(text), QString::fromUtf8(time),
            QString::fromUtf8(agent)};
}
// A message with the file name the service sent; `notice`: no text came
// with the attachment, so the screens show a notice in its place.
Message withFile(const char* id, const char* text, const char* fileName, bool notice) {
    // fileUrl is left empty. That is what the rows sending 'file_url':'u' expect, because a link
    // that is not https is dropped while the file name and the notice stay.
    Message message = msg(id, text);
    message.fileName = QString::fromUtf8(fileName);
    message.attachmentNotice = notice;
    return message;
}
// Turns a row's single-quoted shorthand into an object. Text that does not parse, or is not an
// object, gives an empty object and no error, so a typo in a row shows up as a message without an
// id.
QJsonObject object(const char* text) {
    return QJsonDocument::fromJson(json(text)).object();
}
// What the general reader makes of a listing's bytes.
MessageList listedByValues(const QByteArray& body) {
    // The status is fixed at 200, so only the body decides. A failed read and a listing without
    // messages both come out as an empty list; callers cannot tell them apart.
    const JsonResult answer = readAnswer(200, body);
    return answer ? messagesFromListing(*answer) : MessageList{};
}
} // namespace

// Some tests call the readers directly on bytes or objects (parse, listingsReadInOnePassOrNot,
// socketFrames); the others send a request through the fixture and look at what its server
// recorded or answered. Each slot ending in _data fills the table for the slot of the same name,
// which then runs once per row.
class TestMessages : public QObject {
    Q_OBJECT
    std::unique_ptr<ServiceFixture> f;

private Q_SLOTS:
    // Qt Test runs this before each row, not just once per function, and cleanup after it. Queued
    // answers, recorded requests and configuration changes therefore do not leak from one row to
    // the next.
    void init() { f = std::make_unique<ServiceFixture>(); }
    void cleanup() { f.reset(); }

    void parse_data() {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<std::optional<Message>>("expected");
        // Two rules run through these rows: a message needs a non-empty text id, and the notice is
        // set when the text is empty but a file name or link came. Here the text is "hi", so the
        // notice stays off although the file name is kept.
        QTest::newRow("text wins over file")
            << object("{'id':'m1','text':'hi','file_name':'a.pdf','file_url':'u'}")
            << std::optional(withFile("m1", "hi", "a.pdf", false));
        QTest::newRow("empty text, file")
            << object("{'id':'m1','text':'','file_name':'a.pdf','file_url':'u'}")
            << std::optional(withFile("m1", "", "a.pdf", true));
        // The link "u" is not https and is not kept, yet its presence alone still marks the
        // message as an attachment.
        QTest::newRow("url only") << object("{'id':'m1','file_url':'u'}")
                                  << std::optional(withFile("m1", "", "", true));
        QTest::newRow("name only") << object("{'id':'m1','file_name':'a.pdf'}")
                                   << std::optional(withFile("m1", "", "a.pdf", true));
        // An empty text by itself is no attachment: without a file name or link the notice stays
        // off.
        QTest::newRow("id only") << object("{'id':'m1'}") << std::optional(msg("m1"));
        // A member of the wrong type counts as absent and does not cost the message: the number is
        // not turned into text, so time ends up empty.
        QTest::newRow("numeric time") << object("{'id':'m1','time':1700000000}") << std::optional(msg("m1"));
        QTest::newRow("all fields")
            << object("{'id':'m1','role':'agent','text':'t','time':'10:30','agent':'小王','x':1}")
            << std::optional(msg("m1", "t", "agent", "10:30", "小王"));
        // The number is ignored as a name, so the notice here comes from file_url alone.
        QTest::newRow("numeric file name") << object("{'id':'m1','file_name':5,'file_url':'u'}")
                                           << std::optional(withFile("m1", "", "", true));
        // The id is the exception to that leniency: 1 is not converted to "1", and without a
        // usable id the whole message is refused even though its text is fine.
        QTest::newRow("numeric id") << object("{'id':1,'text':'hi'}") << std::optional<Message>();
        QTest::newRow("empty id") << object("{'id':'','text':'hi'}") << std::optional<Message>();
        QTest::newRow("no id") << object("{'text':'hi'}") << std::optional<Message>();
    }
    void parse() {
        QFETCH(QJsonObject, input);
        QFETCH(std::optional<Message>, expected);
        QCOMPARE(parseMessage(input), expected);
    }

    // Only an https attachment link is kept; the bubble's text is the same either way.
    void attachmentLink_data() {
        QTest::addColumn<QString>("fileUrl");
        QTest::addColumn<QString>("kept");
        // The %20 must survive: the link is kept in its encoded form, not decoded to a space.
        QTest::newRow("https") << "https://files.example/a%20b.pdf?x=1"
                               << "https://files.example/a%20b.pdf?x=1";
        // The kept link is the parsed URL written out again, not the raw input, so the scheme
        // comes back in lower case.
        QTest::newRow("HTTPS in capitals") << "HTTPS://files.example/a.pdf"
                                           << "https://files.example/a.pdf";
        QTest::newRow("http") << "http://files.example/a.pdf"
                              << "";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "";
        QTest::newRow("file") << "file:///etc/passwd"
                              << "";
        // The right scheme is not enough; a link without a host is dropped too.
        QTest::newRow("no host") << "https:///a.pdf"
                                 << "";
        // A relative link is not completed with the service's host.
        QTest::newRow("relative") << "/files/a.pdf"
                                  << "";
        // The space makes the host invalid, so the URL does not parse although it starts with
        // https.
        QTest::newRow("not a URL") << "https://exa mple/a.pdf"
                                   << "";
    }
    void attachmentLink() {
        QFETCH(QString, fileUrl);
        QFETCH(QString, kept);
        // There is no text and the file name is set, so the notice is expected in each row,
        // whether or not the link is kept.
        QJsonObject input = object("{'id':'m1','file_name':'a.pdf'}");
        input.insert(QStringLiteral("file_url"), fileUrl);
        const auto parsed = parseMessage(input);
        QVERIFY(parsed);
        QCOMPARE(parsed->fileUrl, kept);
        QVERIFY(parsed->text.isEmpty());
        QVERIFY(parsed->attachmentNotice);
        QCOMPARE(parsed->fileName, QStringLiteral("a.pdf"));
    }

    void listPaths_data() {
        QTest::addColumn<QString>("sessionId");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QByteArray>("target");
        // An empty "after" leaves out the query altogether; no bare "?after=" is sent.
        QTest::newRow("whole list") << QStringLiteral("s1") << QString()
                                    << QByteArray("/v1/visitor/sessions/s1/messages");
        QTest::newRow("after m42") << QStringLiteral("s1") << QStringLiteral("m42")
                                   << QByteArray("/v1/visitor/sessions/s1/messages?after=m42");
        // Characters outside ASCII are encoded byte by byte from their UTF-8 form: 客 is the three
        // bytes E5 AE A2. A space becomes %20, not "+".
        QTest::newRow("space and Chinese")
            << QStringLiteral("s 1客") << QStringLiteral("m 客")
            << QByteArray("/v1/visitor/sessions/s%201%E5%AE%A2/messages?after=m%20%E5%AE%A2");
        // Values never reshape the path or the query.
        QTest::newRow("delimiters") << QStringLiteral("a/b?c") << QStringLiteral("x&y=z+w")
                                    << QByteArray(
                                           "/v1/visitor/sessions/a%2Fb%3Fc/messages?after=x%26y%3Dz%2Bw");
        // A path segment may hold these characters as they are, so encoding them would change the
        // target for no need.
        QTest::newRow("sub-delimiters stay") << QStringLiteral("a-._~!$'()*,;:@") << QString()
                                             << QByteArray("/v1/visitor/sessions/a-._~!$'()*,;:@/messages");
        // The percent sign must itself be encoded, or "50%#x" would start a false escape; a raw
        // "#" would begin a fragment and cut the target short.
        QTest::newRow("percent and hash") << QStringLiteral("50%#x") << QStringLiteral("#")
                                          << QByteArray("/v1/visitor/sessions/50%25%23x/messages?after=%23");
    }
    void listPaths() {
        QFETCH(QString, sessionId);
        QFETCH(QString, after);
        QFETCH(QByteArray, target);
        // Nothing is queued, so the server's default answer is used. It has to count as a success,
        // because the request is examined only after the result has been checked.
        const auto result = f->await(listMessages(*f->client, sessionId, QStringLiteral("tok"), after));
        QVERIFY(result);
        const testing::RecordedRequest& request = f->server.requests().constLast();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, target);
        QCOMPARE(request.headers.value("x-visitor-token"), QByteArray("tok"));
    }

    void listAnswers_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<MessageList>("expected");
        // The ids run b, a to show that the service's order is kept and nothing is sorted.
        QTest::newRow("items in order") << json("{'items':[{'id':'b','text':'2'},{'id':'a','text':'1'}]}")
                                        << MessageList{msg("b", "2"), msg("a", "1")};
        QTest::newRow("no items") << json("{}") << MessageList{};
        QTest::newRow("items not a list") << json("{'items':{'id':'a'}}") << MessageList{};
        // One element that is not an object voids the whole list, so "a" is lost too. The next row
        // is milder: an object without an id is dropped alone.
        QTest::newRow("one element not an object") << json("{'items':[{'id':'a'},3]}") << MessageList{};
        QTest::newRow("object without id dropped")
            << json("{'items':[{'id':'a'},{'text':'x'},{'id':'c'}]}") << MessageList{msg("a"), msg("c")};
        // With status 200, a body that is not JSON reads as an empty listing, not as an error; the
        // test checks that the result holds a value in each row.
        QTest::newRow("not json") << QByteArray("<html>") << MessageList{};
    }
    void listAnswers() {
        QFETCH(QByteArray, body);
        QFETCH(MessageList, expected);
        f->server.enqueue(ScriptedAnswer::json(200, body));
        const auto result = f->await(listMessages(*f->client, QStringLiteral("s1"), QStringLiteral("tok")));
        QVERIFY(result);
        QCOMPARE(*result, expected);
    }

    // A listing in the service's plain form is read in one pass, anything
    // else through its JSON values; either way the messages are the same.
    void listingsReadInOnePassOrNot_data() {
        QTest::addColumn<QByteArray>("body");
        // Whether scanListing takes the body itself. Where it is false the scan must return
        // nothing at all, never a partial list, so that the general reader can decide.
        QTest::addColumn<bool>("onePass");
        QTest::addColumn<MessageList>("expected");
        QTest::newRow("plain") << json("{'items':[{'id':'a','role':'agent','text':'您好','time':'09:05',"
                                       "'agent':'小王'},{'id':'b','text':'2'}]}")
                               << true
                               << MessageList{msg("a", "您好", "agent", "09:05", "小王"), msg("b", "2")};
        // White space is allowed around and between the tokens, and an empty list is a successful
        // scan, distinct from giving up.
        QTest::newRow("none") << json(" {'items': [ ] } \n") << true << MessageList{};
        // The scan accepts null and true as values and treats them like a missing text. The
        // message has a null text and a file name, hence the notice; the unknown member "x" is
        // skipped.
        QTest::newRow("null, true and other members")
            << json("{'items':[{'id':'a','text':null,'role':true,'x':'y','file_name':'f.pdf'}]}") << true
            << MessageList{withFile("a", "", "f.pdf", true)};
        QTest::newRow("escapes in keys and texts")
            << QByteArray("{\"items\":[{\"\\u0069d\":\"a\",\"text\":\"\\\"q\\\" \\\\ \\n \\u00e9 "
                          "\\ud83d\\ude00 \\/\"}]}")
            << true << MessageList{msg("a", "\"q\" \\ \n é 😀 /")};
        QTest::newRow("without an id, left out")
            << json("{'items':[{'text':'x'},{'id':'','text':'y'},{'id':'c'}]}") << true
            << MessageList{msg("c")};
        // Taken by the general reader.
        QTest::newRow("a number") << json("{'items':[{'id':'a','time':1700000000}]}") << false
                                  << MessageList{msg("a")};
        // Unknown members are tolerated inside a message but not beside "items".
        QTest::newRow("another member")
            << json("{'items':[{'id':'a'}],'more':'x'}") << false << MessageList{msg("a")};
        QTest::newRow("a nested value")
            << json("{'items':[{'id':'a','extra':{'b':'c'}}]}") << false << MessageList{msg("a")};
        // For repeated keys the expected list is taken from the general reader, not spelled out.
        // The row's point is that the scan declines, so that reader's choice among the repeats is
        // the one that holds.
        for (const char* body :
             {"{'items':[{'id':'a','text':'1','text':'2'}]}", "{'items':[{'id':'a'}],'items':[{'id':'b'}]}"})
            QTest::newRow(body) << json(body) << false << listedByValues(json(body));
        // Half a surrogate pair and a byte that is not valid UTF-8. How such text is repaired is
        // left to the general reader, so the scan must decline here too.
        for (const QByteArray& body : {QByteArray("{\"items\":[{\"id\":\"a\",\"text\":\"x\\ud800y\"}]}"),
                                       QByteArray("{\"items\":[{\"id\":\"a\",\"text\":\"\xff\"}]}")})
            QTest::newRow(body.constData()) << body << false << listedByValues(body);
        QTest::newRow("an element not an object")
            << json("{'items':[{'id':'a'},'b']}") << false << MessageList{};
        QTest::newRow("items not a list") << json("{'items':null}") << false << MessageList{};
        QTest::newRow("no items") << json("{}") << false << MessageList{};
        QTest::newRow("something after") << json("{'items':[{'id':'a'}]} x") << false << MessageList{};
        // The message "a" is complete before the body breaks off, yet it must not be returned:
        // both readers give nothing for a body that is not whole.
        QTest::newRow("cut short") << json("{'items':[{'id':'a'}") << false << MessageList{};
        QTest::newRow("not JSON") << QByteArray("<html>") << false << MessageList{};
    }
    void listingsReadInOnePassOrNot() {
        QFETCH(QByteArray, body);
        QFETCH(bool, onePass);
        QFETCH(MessageList, expected);
        // Checks the table against the general reader first, so that the scan is then compared
        // with a list both readers have to agree on.
        QCOMPARE(listedByValues(body), expected);
        const std::optional<MessageList> scanned = scanListing(body);
        QCOMPARE(scanned.has_value(), onePass);
        // On the rows marked false there is no list to look into, so the optional must not be
        // dereferenced.
        if (scanned)
            QCOMPARE(*scanned, expected);
        // The entry point callers use must give the same list whichever reader served it.
        const auto read = listingFromAnswer(200, body);
        QVERIFY(read);
        QCOMPARE(*read, expected);
        // An error's body is the service's error, whatever it holds.
        const auto refused = listingFromAnswer(500, body);
        // Many of these bodies are good listings, so this shows that the status is judged before
        // the body is read as messages.
        QVERIFY(!refused);
        QCOMPARE(refused.error().code, 500);
    }

    // A listing large enough to be parsed on a worker thread and copied back
    // into compact memory arrives exactly as sent.
    void largeListingArrivesWhole() {
        QJsonArray items;
        MessageList expected;
        // Role and agent repeat in different rhythms: the role index moves with each item, the
        // agent index with every third. For i = 7 the role is "system" (7 % 4 = 3) and the agent
        // is empty (7 / 3 = 2), so values mixed up between neighbours would show.
        const QStringList roles{QStringLiteral("agent"), QStringLiteral("agent"), QStringLiteral("visitor"),
                                QStringLiteral("system")};
        const QStringList agents{QStringLiteral("小王"), QStringLiteral("小王"), QString(),
                                 QStringLiteral("Li")};
        for (int i = 0; i < 3000; ++i) {
            const QString id = QStringLiteral("m%1").arg(i);
            // Text lengths vary from no "x" (i = 0, 97, 194) to 96 of them, and the text mixes
            // Chinese with ASCII. It is never empty, so no message here needs a notice.
            const QString text = QStringLiteral("第 %1 条 — %2").arg(i).arg(QString(i % 97, u'x'));
            const QString time = QStringLiteral("2026-12-17T03:%1:00Z").arg(i % 60, 2, 10, QChar(u'0'));
            const QString& role = roles.at(i % roles.size());
            const QString& agent = agents.at((i / 3) % agents.size());
            // Nine in ten items send file_url as an empty string, which has to read the same as no
            // link.
            const QString file =
                i % 10 == 0 ? QStringLiteral("https://files.example/%1.png").arg(i) : QString();
            items.append(QJsonObject{{QStringLiteral("id"), id},
                                     {QStringLiteral("role"), role},
                                     {QStringLiteral("text"), text},
                                     {QStringLiteral("time"), time},
                                     {QStringLiteral("agent"), agent},
                                     {QStringLiteral("file_url"), file}});
            // The sixth value is the link; the file name and the notice keep their defaults.
            expected.append({id, role, text, time, agent, file});
        }
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("items"), items}}).toJson();
        // Guards the premise of the test: with fewer or shorter items the listing could be read
        // without the worker thread, and the test would still pass.
        QVERIFY(body.size() > 256 * 1024);
        f->server.enqueue(ScriptedAnswer::json(200, body));
        const auto result = f->await(listMessages(*f->client, QStringLiteral("s1"), QStringLiteral("tok")));
        QVERIFY(result);
        // Comparing the sizes first keeps at(i) below within range.
        QCOMPARE(result->size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            QCOMPARE(result->at(i), expected.at(i));
    }

    // A socket frame read on its own: which action it asks for, and the
    // message it carries.
    void socketFrames_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("action");
        // The event name as parsed. Names the reader does not know, and frames without a readable
        // one, are given as "(other)" instead of being passed through.
        QTest::addColumn<QString>("event");
        QTest::addColumn<std::optional<Message>>("message");
        const std::optional<Message> none;
        QTest::newRow("ping") << json("{'event':'ping'}") << u"ping"_s << u"ping"_s << none;
        QTest::newRow("pong") << json("{'event':'pong'}") << u"quiet"_s << u"pong"_s << none;
        QTest::newRow("hello") << json("{'event':'hello','data':{}}") << u"quiet"_s << u"hello"_s << none;
        QTest::newRow("session closed")
            << json("{'event':'session_closed'}") << u"closed"_s << u"session_closed"_s << none;
        QTest::newRow("message, whole")
            << json("{'event':'message','data':{'message':{'id':'m1','role':'agent','text':'你好',"
                    "'time':'10:00','agent':'小王','file_url':'https://f.example/a.png'}}}")
            << u"message"_s << u"message"_s
            << std::optional<Message>(Message{u"m1"_s, u"agent"_s, u"你好"_s, u"10:00"_s, u"小王"_s,
                                              u"https://f.example/a.png"_s});
        // The http link is dropped, but the message still counts as an attachment: the trailing
        // true is the notice, and the empty value before it is the link.
        QTest::newRow("message without text is an attachment")
            << json("{'event':'message','data':{'message':{'id':'m2','file_url':'http://f.example/a'}}}")
            << u"message"_s << u"message"_s
            << std::optional<Message>(Message{u"m2"_s, {}, {}, {}, {}, {}, true});
        // The event is recognised but its message cannot be used, so the action falls back to a
        // pull while the event name stays "message".
        QTest::newRow("message without id asks for a pull")
            << json("{'event':'message','data':{'message':{'text':'x'}}}") << u"pull"_s << u"message"_s
            << none;
        QTest::newRow("unknown event asks for a pull")
            << json("{'event':'typing'}") << u"pull"_s << u"(other)"_s << none;
        // Parsing has no failure result: a frame that cannot be read also asks for a pull, so news
        // is not lost by ignoring it.
        QTest::newRow("not json asks for a pull") << QByteArray("ping") << u"pull"_s << u"(other)"_s << none;
        QTest::newRow("event not text") << json("{'event':1}") << u"pull"_s << u"(other)"_s << none;
    }
    void socketFrames() {
        QFETCH(QByteArray, frame);
        QFETCH(QString, action);
        QFETCH(QString, event);
        QFETCH(std::optional<Message>, message);
        namespace Frame = ChatAPI::SocketFrame;
        const Frame::Parsed parsed = Frame::parse(QString::fromUtf8(frame));
        QCOMPARE(parsed.event, event);
        const QString kind = std::visit(
            [](const auto& a) -> QString {
                using A = std::decay_t<decltype(a)>;
                // Maps the variant's type to the word used in the table. The last branch takes
                // whatever is left, so a new kind of action needs its own branch or it would be
                // reported as "message".
                if constexpr (std::is_same_v<A, Frame::Ping>)
                    return u"ping"_s;
                else if constexpr (std::is_same_v<A, Frame::Quiet>)
                    return u"quiet"_s;
                else if constexpr (std::is_same_v<A, Frame::SessionClosed>)
                    return u"closed"_s;
                else if constexpr (std::is_same_v<A, Frame::Pull>)
                    return u"pull"_s;
                else
                    return u"message"_s;
            },
            parsed.action);
        QCOMPARE(kind, action);
        // get_if gives null for the other actions, so this also checks that they carry no message.
        const auto* carried = std::get_if<Frame::NewMessage>(&parsed.action);
        QCOMPARE(carried ? std::optional<Message>(carried->message) : std::nullopt, message);
        // Only a ping is answered, and with "pong".
        QCOMPARE(answerTo(parsed.action), action == u"ping"_s ? u"pong"_s : QString());
    }

    // The visitor socket's address: the service host, the session and its
    // token percent-encoded; none when they make no valid URL.
    void socketAddress_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("sessionId");
        QTest::addColumn<QByteArray>("url"); // empty: none
        // The token passed in is "t+1". Its plus must become %2B, since a plus in a query is often
        // read back as a space. The port is kept with the host.
        QTest::newRow("plain")
            << u"chat.example:8443"_s << u"s1"_s
            << QByteArray("wss://chat.example:8443/v1/ws/visitor?session_id=s1&visitor_token=t%2B1");
        // The "&" inside the session id becomes %26; left bare, it would end the value and start
        // another parameter.
        QTest::newRow("encoded") << u"chat.example"_s << u"s 1客&"_s
                                 << QByteArray("wss://chat.example/v1/ws/visitor?session_id=s%201%E5%AE%A2%26"
                                               "&visitor_token=t%2B1");
        QTest::newRow("bad host") << u"chat example"_s << u"s1"_s << QByteArray();
    }
    void socketAddress() {
        QFETCH(QString, host);
        QFETCH(QString, sessionId);
        QFETCH(QByteArray, url);
        // The host is changed through the configuration before the client is used, since the
        // address is built from the client and not from an argument.
        f->configure([&host](Configuration& config) { config.serviceHost = host; });
        const std::optional<QUrl> found = visitorSocketUrl(*f->client, sessionId, u"t+1"_s);
        QCOMPARE(found.has_value(), !url.isEmpty());
        // Compared in encoded form, because a readable rendering of the URL could hide whether a
        // character was escaped.
        if (found)
            QCOMPARE(found->toEncoded(), url);
    }

    void sendRequest() {
        // The spaces around the text must arrive untouched, and the slash in the session id must
        // not add a path segment.
        const auto result =
            f->await(sendText(*f->client, QStringLiteral("s/1"), QStringLiteral("tok"),
                              QStringLiteral(" 你好 "), QStringLiteral("c_1700000000_9F3B2A1C")));
        QVERIFY(result);
        const testing::RecordedRequest& request = f->server.requests().constLast();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/v1/visitor/sessions/s%2F1/messages"));
        QCOMPARE(request.headers.value("x-visitor-token"), QByteArray("tok"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        // The whole body is compared, so an extra member fails the test just as a missing one
        // does.
        const QJsonObject expected{
            {QStringLiteral("text"), QStringLiteral(" 你好 ")},
            {QStringLiteral("msg_type"), QStringLiteral("text")},
            {QStringLiteral("client_msg_id"), QStringLiteral("c_1700000000_9F3B2A1C")}};
        QCOMPARE(f->lastBody(), expected);
    }

    void sendAnswers_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<MessageList>("expected");
        QTest::newRow("message only")
            << json("{'message':{'id':'m1','text':'hi'}}") << MessageList{msg("m1", "hi")};
        // The result is one list: the message first, then the items in their order.
        QTest::newRow("message and two items")
            << json("{'message':{'id':'m1'},'items':[{'id':'m2'},{'id':'m3'}]}")
            << MessageList{msg("m1"), msg("m2"), msg("m3")};
        QTest::newRow("neither") << json("{}") << MessageList{};
        // An unusable message is skipped without failing the send; the items are still returned.
        QTest::newRow("message with empty id")
            << json("{'message':{'id':''},'items':[{'id':'m2'}]}") << MessageList{msg("m2")};
        // Repeats are not merged here, so code that needs unique ids has to do that with the
        // returned list.
        QTest::newRow("repeated id kept twice")
            << json("{'message':{'id':'m1'},'items':[{'id':'m1'}]}") << MessageList{msg("m1"), msg("m1")};
        QTest::newRow("message not an object")
            << json("{'message':'m1','items':[{'id':'m2'}]}") << MessageList{msg("m2")};
        // The null voids the items as a whole, m2 included, as in a plain listing, but the message
        // beside them is kept.
        QTest::newRow("items with a non-object")
            << json("{'message':{'id':'m1'},'items':[{'id':'m2'},null]}") << MessageList{msg("m1")};
    }
    void sendAnswers() {
        QFETCH(QByteArray, body);
        QFETCH(MessageList, expected);
        f->server.enqueue(ScriptedAnswer::json(200, body));
        const auto result = f->await(sendText(*f->client, QStringLiteral("s1"), QStringLiteral("tok"),
                                              QStringLiteral("hi"), QStringLiteral("c_1_ABCDEF01")));
        QVERIFY(result);
        QCOMPARE(*result, expected);
    }

    void failuresReachTheCaller() {
        // The "detail" text of the answer becomes the error's message, next to the status as its
        // code.
        f->server.enqueue(ScriptedAnswer::json(409, json("{'detail':'会话已结束'}")));
        const auto sent = f->await(sendText(*f->client, QStringLiteral("s1"), QStringLiteral("t"),
                                            QStringLiteral("x"), QStringLiteral("c")));
        QVERIFY(!sent);
        QCOMPARE(sent.error(), Error::service(409, QStringLiteral("会话已结束")));

        // Without a detail the error carries just the status. The same client is used again, so a
        // failed send does not stop later requests.
        f->server.enqueue(ScriptedAnswer::json(401, "{}"));
        const auto listed = f->await(listMessages(*f->client, QStringLiteral("s1"), QStringLiteral("t")));
        QVERIFY(!listed);
        QCOMPARE(listed.error(), Error::service(401));
    }
};

// The class with Q_OBJECT is declared in a .cpp, so its moc output has to be included here, after
// the class is complete; without it the test would not link.
SEAT_TEST_MAIN_NO_GUI(TestMessages)
#include "tst_messages.moc"

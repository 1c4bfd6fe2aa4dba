// Seat codes: their canonical form, and how links carry them.
#include <CoreTestMain.h>
#include <service/Normalize.h>
#include <service/SeatLink.h>

using namespace ChatAPI;
// Lets a test table hold std::optional<QString> in a column, so that a link row can tell "no code"
// apart from "a code that is empty".
Q_DECLARE_METATYPE(std::optional<QString>)

class TestSeatCodes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each expected text must itself be canonical, because normalizeText puts it through
    // normalize() a second time.
    void normalizeText_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("mixed Chinese") << QStringLiteral("  客服 A1！ ") << QStringLiteral("客服a1");
        QTest::newRow("accent stays") << QStringLiteral("É-9") << QStringLiteral("é9");
        QTest::newRow("hyphens only") << QStringLiteral("---") << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("ascii") << QStringLiteral(" K9-x ") << QStringLiteral("k9x");
        QTest::newRow("inner white space") << QStringLiteral("a b\tc\u3000d") << QStringLiteral("abcd");
        // The combining accent is no letter by itself. It stays because it belongs to the
        // character begun by "e", and the pair is not composed into one code point.
        QTest::newRow("combining mark kept whole")
            << QStringLiteral("e\u0301x") << QStringLiteral("e\u0301x");
        QTest::newRow("decomposed capital") << QStringLiteral("E\u0301") << QStringLiteral("e\u0301");
        // The thumb is followed by a skin tone modifier, a code point of its own, and both have to
        // go.
        QTest::newRow("emoji dropped") << QStringLiteral("a😀b👍🏽c") << QStringLiteral("abc");
        QTest::newRow("flag and zwj dropped")
            << QStringLiteral("🇨🇳x👩‍💻") << QStringLiteral("x");
        // Letters are lower-cased within their full-width form. Nothing is narrowed to ASCII, so
        // "１" and "1" give different codes.
        QTest::newRow("full-width digits stay")
            << QStringLiteral("１２３ＡＢ") << QStringLiteral("１２３ａｂ");
        // Lower-casing turns this one code unit into two, "i" and a combining dot, so a code can
        // be longer than its input.
        QTest::newRow("dotted capital I") << QStringLiteral("İ") << QStringLiteral("i\u0307");
        // Lower-casing, not case folding, which would turn the sharp s into "ss".
        QTest::newRow("sharp s stays") << QStringLiteral("Straße") << QStringLiteral("straße");
        QTest::newRow("greek final sigma") << QStringLiteral("ΟΔΟΣ") << QStringLiteral("οδος");
        QTest::newRow("roman numeral") << QStringLiteral("Ⅻ") << QStringLiteral("ⅻ");
        QTest::newRow("vulgar fraction") << QStringLiteral("½") << QStringLiteral("½");
        QTest::newRow("chinese numeral") << QStringLiteral("座席三") << QStringLiteral("座席三");
        QTest::newRow("arabic-indic digits") << QStringLiteral("٣٤") << QStringLiteral("٣٤");
        QTest::newRow("only trim set") << QStringLiteral("\u0085\u2028\u2029\u00a0 \r\n") << QString();
        QTest::newRow("punctuation everywhere") << QStringLiteral("!a@#b$%c^&*()_+") << QStringLiteral("abc");
        // A literal cannot spell half a surrogate pair, so the text is put together from a QChar.
        QTest::newRow("lone surrogate dropped")
            << QString(QChar(0xD800)) + QStringLiteral("a") << QStringLiteral("a");
        // This letter lies outside the basic plane and takes two UTF-16 units. Judging single
        // units would drop it along with the lone surrogate above.
        QTest::newRow("supplementary letter") << QStringLiteral("𠀀x") << QStringLiteral("𠀀x");
        // A prepended letter (Malayalam dot reph) takes the space after it
        // into its character; the code never ends in that space.
        QTest::newRow("prepended letter before a space")
            << QStringLiteral("x\u0D4E \u0000") << QStringLiteral("x\u0D4E");
        QTest::newRow("prepended letter, then a space inside")
            << QStringLiteral("x\u0D4E y") << QStringLiteral("x\u0D4E y");
    }
    void normalizeText() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(normalize(input), expected);
        QCOMPARE(normalize(normalize(input)), expected); // idempotent
    }

    // In the expected column, none means that the link carries no code, while code("") means that
    // it carries one of which normalizing leaves nothing.
    void links_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<std::optional<QString>>("expected");
        const auto code = [](const char* c) { return std::optional<QString>(QString::fromUtf8(c)); };
        const std::optional<QString> none;
        QTest::newRow("web link") << QStringLiteral("https://HOST/c/8426lun/?a=K9-x") << code("k9x");
        QTest::newRow("scheme query") << QStringLiteral("seat8426://open?a=K9") << code("k9");
        QTest::newRow("scheme path") << QStringLiteral("seat8426://open/K9") << code("k9");
        // The scheme and host match in either case, while the name of the query item does not, as
        // "capital A" below shows.
        QTest::newRow("upper-case scheme and host") << QStringLiteral("SEAT8426://OPEN/K9") << code("k9");
        QTest::newRow("extra slashes") << QStringLiteral("seat8426://open//K9/") << code("k9");
        QTest::newRow("inner slash") << QStringLiteral("seat8426://open/ab/cd") << code("abcd");
        // An empty value counts as no value, so the path is read instead.
        QTest::newRow("empty a, path form") << QStringLiteral("seat8426://open/K9?a=") << code("k9");
        QTest::newRow("query first") << QStringLiteral("seat8426://open/K9?a=Q7") << code("q7");
        QTest::newRow("fragment not read") << QStringLiteral("seat8426://open/K9#top") << code("k9");
        QTest::newRow("fragment a not read") << QStringLiteral("seat8426://open/K9#?a=Q7") << code("k9");
        // The search ends at the first "a" even when it is empty, and a web link has no path form
        // to fall back on.
        QTest::newRow("only first a") << QStringLiteral("https://HOST/c/8426lun/?a=&a=K9") << none;
        QTest::newRow("first a wins") << QStringLiteral("https://HOST/c/8426lun/?a=X1&a=K9") << code("x1");
        QTest::newRow("capital A") << QStringLiteral("https://HOST/c/8426lun/?A=K9") << none;
        QTest::newRow("web path") << QStringLiteral("https://HOST/c/8426lun/K9") << none;
        QTest::newRow("open") << QStringLiteral("seat8426://open") << none;
        QTest::newRow("open slash") << QStringLiteral("seat8426://open/") << none;
        QTest::newRow("other host") << QStringLiteral("seat8426://other/K9") << none;
        // Without "//" the URL has no host: "open/K9" is all path.
        QTest::newRow("no host") << QStringLiteral("seat8426:open/K9") << none;
        // Emptiness is judged before normalizing. The value is a space, hence present, and becomes
        // an empty code instead of none.
        QTest::newRow("space value") << QStringLiteral("seat8426://open?a=%20") << code("");
        QTest::newRow("hyphen path") << QStringLiteral("seat8426://open/-/") << code("");
        QTest::newRow("a without value") << QStringLiteral("seat8426://open/K9?a") << code("k9");
        QTest::newRow("a without value on web") << QStringLiteral("https://h/?a") << none;
        QTest::newRow("plus is not a space") << QStringLiteral("https://h/?a=K+9") << code("k9");
        QTest::newRow("encoded plus") << QStringLiteral("https://h/?a=K%2B9") << code("k9");
        // The query must be split before it is decoded: decoding first would end the value at "&"
        // and give "k". The later "=" belongs to the value too, so "K&b=9" becomes "kb9".
        QTest::newRow("encoded ampersand stays in value")
            << QStringLiteral("https://h/?a=K%26b=9") << code("kb9");
        QTest::newRow("percent-encoded Chinese")
            << QStringLiteral("https://h/?a=%E5%AE%A2%E6%9C%8D") << code("客服");
        QTest::newRow("Chinese path")
            << QStringLiteral("seat8426://open/%E5%AE%A2%E6%9C%8DA1") << code("客服a1");
        QTest::newRow("encoded name a") << QStringLiteral("https://h/?%61=K9") << code("k9");
        QTest::newRow("a after other items") << QStringLiteral("https://h/?x=1&a=Z2&y") << code("z2");
        QTest::newRow("query on any scheme") << QStringLiteral("ftp://h/?a=Z2") << code("z2");
        QTest::newRow("empty query") << QStringLiteral("seat8426://open/K9?") << code("k9");
        QTest::newRow("no scheme") << QStringLiteral("open/K9") << none;
        QTest::newRow("empty") << QString() << none;
        // QUrl's tolerant parsing takes a stray percent sign literally, and normalizing then drops
        // it, leaving "zz".
        QTest::newRow("bad percent in path") << QStringLiteral("seat8426://open/%zz") << code("zz");
    }
    void links() {
        QFETCH(QString, link);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(agentCode(QUrl(link)), expected);
    }

    // Whatever a link looks like, reading it never crashes and never yields a non-canonical code.
    void arbitraryLinks() {
        // Link syntax and fragments of it: "%E5" is the first byte of a three-byte UTF-8
        // character, so alone it decodes to no valid text.
        const QStringList pieces = {QStringLiteral("seat8426:"), QStringLiteral("//"), QStringLiteral("open"),
                                    QStringLiteral("/"),         QStringLiteral("?"),  QStringLiteral("a"),
                                    QStringLiteral("="),         QStringLiteral("&"),  QStringLiteral("%"),
                                    QStringLiteral("#"),         QStringLiteral("客"), QStringLiteral("K9"),
                                    QStringLiteral("%E5"),       QStringLiteral("+"),  QStringLiteral(" ")};
        // A fixed seed gives the same 5000 texts on each run, so a failure can be repeated.
        quint32 state = 12345;
        for (int i = 0; i < 5000; ++i) {
            QString text;
            for (int j = 0; j < 8; ++j) {
                // Unsigned overflow wraps, which this generator relies on. The low bits of such a
                // sequence repeat quickly, so the index comes from the upper 16: the first step
                // gives 54236, and 54236 % 15 = 11 picks "K9".
                state = state * 1103515245u + 12345u;
                text += pieces.at((state >> 16) % pieces.size());
            }
            const auto code = agentCode(QUrl(text));
            // Having no code is a fair answer for these texts. A code that is present must be one
            // that normalize() leaves unchanged.
            if (code)
                QCOMPARE(normalize(*code), *code);
        }
    }
};

// The .moc include below is needed because the Q_OBJECT class is declared in a .cpp file.
SEAT_TEST_MAIN_NO_GUI(TestSeatCodes)
#include "tst_seatcodes.moc"

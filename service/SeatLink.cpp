/*
 * Turns a link into a normalised seat code, or into nothing. `readSeatLink` checks the scheme
 * first, then `agentCode` looks for a query item and falls back to the path of the app's own link.
 * Both routes end in `normalize`, which can leave an empty code.
 */
#include "SeatLink.h"

#include "Normalize.h"

namespace ChatAPI {

using namespace Qt::Literals::StringLiterals;

namespace {

struct QueryItem {
    QString name;
    std::optional<QString> value; // an item without "=" has no value, unlike "a="
};

QString decode(QByteArrayView part) {
    // Percent-decoding only: "+" stays a plus sign.
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part.toByteArray()));
}

std::optional<QueryItem> firstItemNamed(const QUrl& link, QStringView name) {
    if (!link.hasQuery())
        return std::nullopt;
    // Split while still encoded, so that a `%26` or `%3D` inside a value is not mistaken for a
    // separator: `a=x%26y` gives `x&y`.
    const QByteArray query = link.query(QUrl::FullyEncoded).toLatin1();
    if (query.isEmpty())
        return std::nullopt;
    for (const QByteArray& item : query.split('&')) {
        const qsizetype equals = item.indexOf('=');
        const QByteArrayView rawName = equals < 0 ? QByteArrayView(item) : QByteArrayView(item).first(equals);
        if (decode(rawName) != name)
            continue;
        if (equals < 0)
            return QueryItem{decode(rawName), std::nullopt};
        return QueryItem{decode(rawName), decode(QByteArrayView(item).sliced(equals + 1))};
    }
    return std::nullopt;
}

} // namespace

std::optional<LinkScheme> linkScheme(const QUrl& link) {
    const QString scheme = link.scheme().toLower();
    if (scheme == "seat8426"_L1)
        return LinkScheme::App;
    if (scheme == "https"_L1)
        return LinkScheme::Https;
    return std::nullopt;
}

std::optional<QString> agentCode(const QUrl& link) {
    // Only the first `a` counts: in `?a=&a=x` it is empty, so the path is tried next and `x` is
    // not used.
    if (const auto item = firstItemNamed(link, u"a"); item && item->value && !item->value->isEmpty())
        return normalize(*item->value);

    if (linkScheme(link) != LinkScheme::App)
        return std::nullopt;
    const QString host = link.host(QUrl::FullyDecoded);
    if (host.isEmpty() || host.toLower() != "open"_L1)
        return std::nullopt;

    QString path = link.path(QUrl::FullyDecoded);
    qsizetype begin = 0;
    qsizetype end = path.size();
    // Outer slashes go: `//Ab1/` gives begin 2 and end 5, so `Ab1`, normalised to `ab1`.
    while (begin < end && path.at(begin) == u'/')
        ++begin;
    while (end > begin && path.at(end - 1) == u'/')
        --end;
    if (begin == end)
        return std::nullopt;
    return normalize(path.sliced(begin, end - begin));
}

std::optional<SeatLink> readSeatLink(const QUrl& link) {
    if (!linkScheme(link))
        return std::nullopt;
    std::optional<QString> code = agentCode(link);
    // A code such as `--` normalises to empty and is refused here.
    if (!code || code->isEmpty())
        return std::nullopt;
    return SeatLink{std::move(*code)};
}

} // namespace ChatAPI

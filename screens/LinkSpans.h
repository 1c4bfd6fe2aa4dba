#pragma once

#include <QList>
#include <QString>
#include <QUrl>

// A web address found in a message's plain text: where it stands and what it
// opens.
struct LinkSpan {
    qsizetype start = 0;
    qsizetype length = 0;
    QUrl url;
    friend bool operator==(const LinkSpan&, const LinkSpan&) = default;
};

// The http and https addresses in a text, in order. An address is made of
// URL characters only (so it ends at a space, a quote, an angle bracket or a
// Chinese character), loses trailing punctuation that closes the sentence
// around it, and counts only when it parses as a URL with a host.
QList<LinkSpan> findLinkSpans(const QString& text);

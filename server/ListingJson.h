#pragma once

#include "Records.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QList>
#include <boost/json/serializer.hpp>

namespace seatserver {

// Messages as JSON values (each one's MessageRecord::toJson).
QJsonArray itemsOf(const QList<MessageRecord>& messages);

// One message of a listing as the store's row holds it, texts in UTF-8.
struct ListedRow {
    qint64 sequence = 0;
    QByteArrayView role, text, agent, fileName, fileUrl;
    qint64 createdAtMs = 0;
};

// Writes the {"items": [...]} answer of a listing row by row: the document
// that itemsOf's values make, straight from the rows, since a long
// conversation's cells and tree of values would cost several times the
// writing. Strings are quoted and escaped by Boost.JSON; a text that is not
// UTF-8 is written with replacement characters.
class ListingWriter {
public:
    explicit ListingWriter(qsizetype reserve = 0);
    void append(const ListedRow& row);
    QByteArray finish() &&; // the document, closed

private:
    void member(const char* key, QByteArrayView utf8);

    QByteArray m_out;
    boost::json::serializer m_strings;
    LocalClock m_clock;
    bool m_firstRow = true;
    bool m_firstMember = true;
};

} // namespace seatserver

#pragma once

#include "Records.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>

namespace seatserver {

// Messages as JSON values (each one's MessageRecord::toJson).
QJsonArray itemsOf(const QList<MessageRecord>& messages);

// The {"items": [...]} answer of a listing: the document that itemsOf's
// values make, written straight from the records, since a long conversation's
// tree of values would cost several times the writing.
QByteArray listingBytes(const QList<MessageRecord>& messages);

} // namespace seatserver

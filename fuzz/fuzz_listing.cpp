// A listing is written straight from its records, not through JSON values: for
// any texts (UTF-8 read leniently, or raw UTF-16 with lone surrogates) it must
// read back as the document the records' values make, byte for byte.
#include "Check.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <server/ListingJson.h>

namespace {

// Up to five fields of one record, split at zero bytes.
seatserver::MessageRecord recordOf(const QList<QString>& fields) {
    seatserver::MessageRecord record;
    record.id = fields.value(0);
    record.role = fields.value(1);
    record.text = fields.value(2);
    record.agent = fields.value(3);
    record.fileName = fields.value(4);
    record.fileUrl = fields.value(5);
    record.createdAt = QDateTime::fromMSecsSinceEpoch(qint64{1'780'000'000'000}, Qt::UTC);
    return record;
}

void check(const QList<seatserver::MessageRecord>& messages) {
    const QByteArray bytes = seatserver::listingBytes(messages);
    const QJsonObject expected{{QStringLiteral("items"), seatserver::itemsOf(messages)}};
    FUZZ_CHECK(bytes == QJsonDocument(expected).toJson(QJsonDocument::Compact));
    QJsonParseError error{};
    const QJsonDocument read = QJsonDocument::fromJson(bytes, &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QList<QString> narrow;
    for (const QByteArray& field : input.split('\0'))
        narrow.append(QString::fromUtf8(field));
    QList<QString> wide;
    for (const QString& field :
         QString(reinterpret_cast<const QChar*>(data), static_cast<qsizetype>(size / 2)).split(QChar(u'\0')))
        wide.append(field);
    check({recordOf(narrow), recordOf(wide.mid(1)), recordOf(wide)});
    return 0;
}

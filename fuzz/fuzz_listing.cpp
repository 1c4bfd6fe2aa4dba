// A listing is written straight from the store's rows, not through JSON
// values: for any texts (UTF-8 or not) it must be, byte for byte, the
// document that the records' values make, their texts read as UTF-8.
#include "Check.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <server/ListingJson.h>

namespace {

constexpr qint64 createdAtMs = 1'780'000'000'000;

// Up to five texts of one row, split at zero bytes; the record they stand for.
struct Row {
    QList<QByteArray> texts;
    qint64 sequence;

    QByteArrayView text(int i) const {
        return texts.size() > i ? QByteArrayView(texts[i]) : QByteArrayView();
    }
    seatserver::ListedRow listed() const {
        return {sequence, text(0), text(1), text(2), text(3), text(4), createdAtMs + sequence * 60'000};
    }
    seatserver::MessageRecord record() const {
        seatserver::MessageRecord record;
        record.id = seatserver::messageIdFor(sequence);
        record.role = QString::fromUtf8(text(0));
        record.text = QString::fromUtf8(text(1));
        record.agent = QString::fromUtf8(text(2));
        record.fileName = QString::fromUtf8(text(3));
        record.fileUrl = QString::fromUtf8(text(4));
        record.createdAt = QDateTime::fromMSecsSinceEpoch(createdAtMs + sequence * 60'000, Qt::UTC);
        return record;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<QByteArray> fields = input.split('\0');
    QList<Row> rows;
    for (qsizetype at = 0; at < fields.size(); at += 5)
        rows.append({fields.mid(at, 5), qint64{1} + at * 999'983});
    seatserver::ListingWriter writer;
    QList<seatserver::MessageRecord> records;
    for (const Row& row : rows) {
        writer.append(row.listed());
        records.append(row.record());
    }
    const QByteArray bytes = std::move(writer).finish();
    const QJsonObject expected{{QStringLiteral("items"), seatserver::itemsOf(records)}};
    FUZZ_CHECK(bytes == QJsonDocument(expected).toJson(QJsonDocument::Compact));
    QJsonParseError error{};
    const QJsonDocument read = QJsonDocument::fromJson(bytes, &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError);
    return 0;
}

// Any text a visitor may open as a link, parsed the ways the application does.
#include "Check.h"

#include <QString>
#include <QUrl>
#include <service/Normalize.h>
#include <service/SeatLink.h>

namespace {

void check(const QUrl& link) {
    if (const std::optional<QString> code = ChatAPI::agentCode(link))
        FUZZ_CHECK(ChatAPI::normalize(*code) == *code); // already in canonical form
    // The one value a link is read into: a seat, by a scheme the app takes.
    if (const std::optional<ChatAPI::SeatLink> seat = ChatAPI::readSeatLink(link)) {
        FUZZ_CHECK(!seat->code.isEmpty());
        FUZZ_CHECK(ChatAPI::linkScheme(link).has_value());
        FUZZ_CHECK(ChatAPI::agentCode(link) == seat->code);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);
    check(QUrl(text, QUrl::StrictMode));
    check(QUrl(text, QUrl::TolerantMode));
    check(QUrl::fromEncoded(bytes, QUrl::StrictMode));
    return 0;
}

// Seat codes come from links, the clipboard and the settings; the canonical
// form must be total and stable, or a stored code would stop matching its seat.
#include "Check.h"

#include <QString>
#include <service/Normalize.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString code = ChatAPI::normalize(text);
    FUZZ_CHECK(ChatAPI::normalize(code) == code);
    FUZZ_CHECK(code.size() <= text.size() * 3); // full lower-casing grows a character at most threefold
    if (!code.isEmpty()) {
        FUZZ_CHECK(!code.front().isSpace() && !code.back().isSpace());
    }

    // The same bytes read as UTF-16, lone surrogates and all.
    const QString wide(reinterpret_cast<const QChar*>(data), static_cast<qsizetype>(size / 2));
    const QString wideCode = ChatAPI::normalize(wide);
    FUZZ_CHECK(ChatAPI::normalize(wideCode) == wideCode);
    return 0;
}

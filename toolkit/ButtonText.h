#pragma once

#include <QString>

namespace toolkit {

// A button shows '&' as a mnemonic; doubling it keeps a title literal.
inline QString literalButtonText(QString text) {
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace toolkit

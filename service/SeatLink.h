#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace ChatAPI {

// The seat code a link carries: the first query item "a" of any link, else the
// path of a seat8426://open/CODE link. Nothing when the link has neither form;
// the code may be empty, which every caller treats as nothing.
std::optional<QString> agentCode(const QUrl& link);

} // namespace ChatAPI

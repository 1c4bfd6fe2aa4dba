#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace ChatAPI {

// The schemes the app takes links in: its own (seat8426:), whose links take
// the open-URL route, and https, whose links are web-browsing hand-overs.
enum class LinkScheme { App, Https };
// Which of them the link has, in any case; nothing for any other scheme.
std::optional<LinkScheme> linkScheme(const QUrl& link);

// The seat code a link carries: the first query item "a" of any link, else the
// path of a seat8426://open/CODE link. Nothing when the link has neither form;
// the code may be empty, which every caller treats as nothing.
std::optional<QString> agentCode(const QUrl& link);

} // namespace ChatAPI

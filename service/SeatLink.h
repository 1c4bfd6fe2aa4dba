#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace ChatAPI {

// The schemes the app takes links in: its own (seat8426:) and https.
enum class LinkScheme { App, Https };
// Which of them the link has, in any case; nothing for any other scheme.
std::optional<LinkScheme> linkScheme(const QUrl& link);

// The seat code a link carries: the first query item "a" of any link, else the
// path of a seat8426://open/CODE link. Nothing when the link has neither form;
// the code may be empty, which every caller treats as nothing.
std::optional<QString> agentCode(const QUrl& link);

// A seat link as the app takes it in (at launch, from a later start, pasted),
// read once where it enters and routed from this value: the code is
// normalised and never empty.
struct SeatLink {
    QString code;

    friend bool operator==(const SeatLink&, const SeatLink&) = default;
};

// Nothing when the link has another scheme or names no seat.
std::optional<SeatLink> readSeatLink(const QUrl& link);

} // namespace ChatAPI

#pragma once

#include "Message.h"

#include <QByteArrayView>
#include <QList>
#include <optional>

namespace ChatAPI {

// The messages of a listing answer read in one pass over its bytes, without
// a tree of JSON values: several times faster for a long history. Only the
// plain form a service sends is taken, {"items": [message objects whose
// members hold strings or null]}; for anything else (another member, a
// number, a nested value, a repeated key, text that is not UTF-8, a lone
// surrogate) it gives nothing, and the answer is read as any other.
// Whatever it gives is what messagesFromListing gives for the same bytes.
std::optional<QList<Message>> scanListing(QByteArrayView body);

} // namespace ChatAPI

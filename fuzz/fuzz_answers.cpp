// Any bytes as the body of a REST answer, read into a session and messages.
// The first byte picks the HTTP status. A listing read in one pass is the
// listing read through its JSON values.
#include "Check.h"

#include <QByteArray>
#include <array>
#include <service/Answers.h>
#include <service/ListingScan.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static constexpr std::array statuses{200, 201, 204, 299, 300, 400, 401,
                                         403, 404, 409, 413, 422, 500, 503};
    const int status = statuses[data[0] % statuses.size()];
    const QByteArray body(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    const ChatAPI::JsonResult answer = ChatAPI::readAnswer(status, body);
    FUZZ_CHECK(answer.has_value() == (status >= 200 && status <= 299));
    const auto listing = ChatAPI::listingFromAnswer(status, body);
    FUZZ_CHECK(listing.has_value() == answer.has_value());
    if (!answer) {
        FUZZ_CHECK(answer.error().isService() && answer.error().code == status);
        FUZZ_CHECK(listing.error().code == status && listing.error().message == answer.error().message);
        return 0;
    }
    FUZZ_CHECK(*listing == ChatAPI::messagesFromListing(*answer));
    if (const auto scanned = ChatAPI::scanListing(body))
        FUZZ_CHECK(*scanned == *listing);

    if (const auto session = ChatAPI::sessionFromAnswer(*answer, QStringLiteral("k9"))) {
        FUZZ_CHECK(!session->sessionId.isEmpty() && !session->visitorToken.isEmpty());
    } else {
        FUZZ_CHECK(session.error().isService() && session.error().code == 1);
    }
    for (const ChatAPI::Message& message : ChatAPI::messagesFromListing(*answer))
        FUZZ_CHECK(!message.id.isEmpty());
    for (const ChatAPI::Message& message : ChatAPI::messagesFromSend(*answer))
        FUZZ_CHECK(!message.id.isEmpty());
    return 0;
}

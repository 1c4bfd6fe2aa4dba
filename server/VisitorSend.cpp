/*
 * Decides whether a visitor's message may be stored and, when it may, stores it along with a
 * possible receipt. The reads run from the repeated-id lookup through the session's state and
 * limits to its seat, and the first that refuses ends the send before anything is written.
 */
#include "VisitorSend.h"

#include "Store.h"

namespace seatserver {
namespace {
QString leftMessageReceipt() {
    return QStringLiteral("留言已收到，客服上线后会第一时间回复您。");
}
} // namespace

// Ask right after the failing call: busy() speaks of the store's last failure.
Fault storageFaultOf(const Store& store) {
    return store.busy() ? Fault::Busy : Fault::Storage;
}

std::expected<Sent, Fault> storeVisitorSend(Store& store, const Limits& limits, const SendRequest& send) {
    const auto failed = [&] { return std::unexpected(storageFaultOf(store)); };
    if (!send.clientMsgId.isEmpty()) {
        const auto first = store.messageByClientId(send.sessionId, send.clientMsgId);
        if (!first)
            return failed();
        if (*first)
            return Sent{**first, {}, true};
    }
    const auto session = store.session(send.sessionId);
    if (!session)
        return failed();
    if (!*session)
        return std::unexpected(Fault::UnknownSession);
    if ((*session)->closed)
        return std::unexpected(Fault::SessionClosed);
    const auto held = store.messageCount(send.sessionId);
    if (!held)
        return failed();
    if (*held >= limits.maxMessagesPerSession)
        return std::unexpected(Fault::SessionFull);
    const auto characters = store.storedCharacters(send.sessionId);
    if (!characters)
        return failed();
    // Counted in code points to match SQLite's LENGTH(): an emoji is one here, though two QChars.
    // With a limit of 100 and 90 stored, a text of 10 passes and one of 11 is refused.
    if (*characters + send.text.toUcs4().size() > limits.maxSessionCharacters)
        return std::unexpected(Fault::SessionTextFull);
    const auto seat = store.seat((*session)->seatCode);
    if (!seat)
        return failed();
    QList<MessageDraft> drafts{
        {send.sessionId, QStringLiteral("visitor"), send.text, {}, {}, {}, send.clientMsgId}};
    if (*seat && (*seat)->offDuty) {
        // Read before the new message is stored, which would otherwise count as an earlier one and
        // suppress the receipt.
        const auto leftBefore = store.hasMessageFrom(send.sessionId, QStringLiteral("visitor"));
        if (!leftBefore)
            return failed();
        if (!*leftBefore)
            drafts.append({send.sessionId, QStringLiteral("system"), leftMessageReceipt(), {}, {}, {}, {}});
    }
    const auto stored = store.addMessages(drafts);
    if (!stored)
        return failed();
    // The visitor's draft went in first, so the rest is the receipt or empty.
    return Sent{stored->first(), stored->mid(1), false};
}

} // namespace seatserver

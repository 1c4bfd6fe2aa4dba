/*
 * Carries out the session operations on the store and announces each change by signal once the
 * store has accepted it. Store reads pass through read() and give two layers: the outer one holds
 * a Fault, and the inner optional is empty when the row does not exist, so both are checked in
 * that order. Visitor sends and long listings can be handed to the committer and the reader, which
 * is why those two methods answer through a callback while the others return their result.
 */
#include "Conversations.h"

#include "Committer.h"
#include "ListingJson.h"
#include "ListingReader.h"
#include "Tokens.h"

namespace seatserver {

QString defaultOffDutyText() {
    return QStringLiteral("客服当前不在线，您可以留言，我们会尽快回复。");
}

// `committer` and `reader` may be null; the work is then done directly on `store`. The limits are
// kept by reference and must outlive this object.
Conversations::Conversations(Store& store, const Limits& limits, Committer* committer, ListingReader* reader,
                             QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_limits(limits)
    , m_committer(committer)
    , m_reader(reader) {}

QString Conversations::faultText(Fault fault) {
    switch (fault) {
    case Fault::UnknownSeat:
        return QStringLiteral("unknown seat");
    case Fault::UnknownSession:
        return QStringLiteral("unknown session");
    case Fault::SessionClosed:
        return QStringLiteral("the session is closed");
    case Fault::SessionFull:
        return QStringLiteral("the session holds as many messages as it may");
    case Fault::SessionTextFull:
        return QStringLiteral("the session holds as much text as it may");
    case Fault::Storage:
        return QStringLiteral("the database refused the change");
    case Fault::Busy:
        return QStringLiteral("the database is busy; try again shortly");
    }
    // The switch has no default label, so a compiler can warn when a new Fault is left out; such a
    // value gets a null string.
    return {};
}

// An unknown session is reported before the token is looked at. The session is returned with
// WrongToken as well, so callers must check the Access value before using it. A closed session is
// not refused here.
std::expected<std::pair<Conversations::Access, std::optional<SessionInfo>>, Fault>
Conversations::authorise(const QString& sessionId, const QString& token) const {
    const auto session = read(m_store.session(sessionId));
    if (!session)
        return std::unexpected(session.error());
    if (!*session)
        return std::pair{Access::UnknownSession, std::nullopt};
    // An empty token is wrong without asking the store; others are looked up by hash, with the
    // lifetime limit passed along.
    const auto known = token.isEmpty()
                           ? std::expected<bool, Fault>(false)
                           : read(m_store.hasToken(sessionId, tokenHash(token), m_limits.tokenLifetime));
    if (!known)
        return std::unexpected(known.error());
    return std::pair{*known ? Access::Granted : Access::WrongToken, *session};
}

// Resumes the device's open session at the seat, or creates one when there is none or `forceNew`
// is set. Either way the caller gets a fresh token.
std::expected<Started, Fault> Conversations::start(const StartRequest& request) {
    const auto seat = read(m_store.seat(request.seatCode));
    if (!seat)
        return std::unexpected(seat.error());
    if (!*seat)
        return std::unexpected(Fault::UnknownSeat);
    // The plain token leaves only through the returned Started; the store is given its hash.
    const QString token = randomToken();
    const auto current = read(m_store.openSession(request.deviceFp, request.seatCode));
    if (!current)
        return std::unexpected(current.error());
    // Resuming adds a token to the existing session and emits no signal, since no session or
    // message is created.
    if (*current && !request.forceNew) {
        if (!m_store.addToken((*current)->id, tokenHash(token), m_limits.tokensPerSession))
            return std::unexpected(storageFault());
        return Started{**current, **seat, token, true};
    }
    QList<MessageDraft> initial;
    // The first field, the session id, stays empty because the session does not exist yet.
    if ((*seat)->offDuty)
        initial.append({{},
                        QStringLiteral("system"),
                        (*seat)->offDutyMessage.isEmpty() ? defaultOffDutyText() : (*seat)->offDutyMessage,
                        {},
                        {},
                        {},
                        {}});
    const NewSession fresh{request.seatCode, request.deviceFp, request.visitorName, request.fromHost,
                           tokenHash(token)};
    // An open session gets this far only with `forceNew`. Closing it and creating its successor go
    // to the store in one call.
    const std::optional<QString> closeFirst = *current ? std::optional((*current)->id) : std::nullopt;
    auto created = m_store.createSession(fresh, closeFirst, initial);
    if (!created)
        return std::unexpected(storageFault());
    // Listeners hear of the old session's end first, then of the new session, and only then of the
    // messages in it.
    if (closeFirst)
        Q_EMIT sessionClosed(*closeFirst);
    Q_EMIT sessionOpened(created->first);
    for (const MessageRecord& message : created->second)
        Q_EMIT messageCreated(message);
    return Started{created->first, **seat, token, false};
}

// The common check before agentPost() and systemPost() write: the session must exist and be open.
std::expected<std::pair<SessionInfo, SeatConfig>, Fault>
Conversations::openSessionFor(const QString& sessionId) const {
    const auto session = read(m_store.session(sessionId));
    if (!session)
        return std::unexpected(session.error());
    if (!*session)
        return std::unexpected(Fault::UnknownSession);
    if ((*session)->closed)
        return std::unexpected(Fault::SessionClosed);
    const auto seat = read(m_store.seat((*session)->seatCode));
    if (!seat)
        return std::unexpected(seat.error());
    // A session can outlast its seat's entry. The seat code then serves as the name, so a post to
    // a session at a missing seat "a1" is signed "a1".
    return std::pair{**session,
                     seat->value_or(SeatConfig{(*session)->seatCode, (*session)->seatCode, false, {}})};
}

// Signals go out only after the whole list is stored; on failure there are none.
std::expected<QList<MessageRecord>, Fault> Conversations::store(const QList<MessageDraft>& drafts) {
    auto stored = m_store.addMessages(drafts);
    if (!stored)
        return std::unexpected(storageFault());
    for (const MessageRecord& message : *stored)
        Q_EMIT messageCreated(message);
    return *stored;
}

// Listeners are told before `done` runs, and a repeated send is not announced again. Without a
// committer `done` runs before this returns; with one it runs later, and since the wrapper
// captures `this`, the object must still exist by then.
void Conversations::visitorSend(const SendRequest& send,
                                std::function<void(std::expected<Sent, Fault>)> done) {
    auto stored = [this, done = std::move(done)](std::expected<Sent, Fault> sent) {
        if (sent && !sent->repeated) {
            Q_EMIT messageCreated(sent->message);
            for (const MessageRecord& message : std::as_const(sent->items))
                Q_EMIT messageCreated(message);
        }
        done(std::move(sent));
    };
    if (!m_committer)
        return stored(storeVisitorSend(m_store, m_limits, send));
    m_committer->submit(send, std::move(stored));
}

void Conversations::listing(const QString& sessionId, const QString& afterId,
                            std::function<void(std::expected<QByteArray, Fault>)> done) {
    // The count decides who builds the listing. With ownerListingMessages at 200, 200 messages are
    // read here and 201 go to the reader, which keeps long listings off this thread. Without a
    // reader nothing is counted.
    if (m_reader) {
        const auto count = read(m_store.messageCount(sessionId, afterId));
        if (!count)
            return done(std::unexpected(count.error()));
        if (*count > m_limits.ownerListingMessages)
            return m_reader->submit(sessionId, afterId, std::move(done));
    }
    auto listing = read(m_store.listing(sessionId, afterId));
    if (!listing)
        return done(std::unexpected(listing.error()));
    done(std::move(*listing));
}

std::expected<MessageRecord, Fault> Conversations::agentPost(const QString& sessionId, const QString& text,
                                                             const QString& fileName,
                                                             const QString& fileUrl) {
    const auto open = openSessionFor(sessionId);
    if (!open)
        return std::unexpected(open.error());
    auto stored =
        store({{sessionId, QStringLiteral("agent"), text, open->second.name, fileName, fileUrl, {}}});
    if (!stored)
        return std::unexpected(stored.error());
    // One draft went in, so the first record is the one just posted.
    return stored->first();
}

std::expected<MessageRecord, Fault> Conversations::systemPost(const QString& sessionId, const QString& text) {
    const auto open = openSessionFor(sessionId);
    if (!open)
        return std::unexpected(open.error());
    auto stored = store({{sessionId, QStringLiteral("system"), text, {}, {}, {}, {}}});
    if (!stored)
        return std::unexpected(stored.error());
    return stored->first();
}

// Posts to one page of open sessions. The caller passes the returned row back as `afterRow` until
// the last field is true. With a limit of 100 and 250 sessions, the steps store 100, 100 and 50,
// and the third reports the end because 50 is below the limit.
std::expected<Conversations::BroadcastStep, Fault>
Conversations::broadcastStep(const QString& text, const QString& seatCode, qint64 afterRow, int limit) {
    const auto found = read(m_store.openSessionsAfter(afterRow, seatCode, limit));
    if (!found)
        return std::unexpected(found.error());
    const auto& targets = *found;
    // Reached when the previous page was exactly full: 200 sessions at a limit of 100 need a
    // third, empty step to learn that none are left.
    if (targets.isEmpty())
        return BroadcastStep{afterRow, 0, true};
    const auto seats = read(m_store.seats());
    if (!seats)
        return std::unexpected(seats.error());
    // Seat names are loaded once per step instead of once per session.
    QHash<QString, QString> agentNames;
    for (const SeatConfig& seat : *seats)
        agentNames.insert(seat.code, seat.name);
    QList<MessageDraft> drafts;
    drafts.reserve(targets.size());
    for (const auto& [row, session] : targets)
        drafts.append(
            {session.id, QStringLiteral("agent"), text, agentNames.value(session.seatCode), {}, {}, {}});
    const auto stored = store(drafts);
    if (!stored)
        return std::unexpected(stored.error());
    // The last target's row becomes the next starting point, which relies on the targets coming in
    // ascending row order.
    return BroadcastStep{targets.constLast().first, stored->size(), targets.size() < limit};
}

// Closing a session that is already closed succeeds too.
std::expected<SessionInfo, Fault> Conversations::close(const QString& sessionId) {
    const auto found = read(m_store.session(sessionId));
    if (!found)
        return std::unexpected(found.error());
    if (!*found)
        return std::unexpected(Fault::UnknownSession);
    const auto closed = m_store.closeSession(sessionId);
    if (!closed)
        return std::unexpected(storageFault());
    // This copy was read before the close, so its flag is set by hand. The signal depends on what
    // the store reports, so a close that changed nothing is not announced.
    SessionInfo session = **found;
    session.closed = true;
    if (*closed)
        Q_EMIT sessionClosed(sessionId);
    return session;
}

} // namespace seatserver

/*
 * Finishes a startup sequence on X11 once the window exists. complete() writes the startup id on
 * the window, asks the window manager to activate it with the time taken from that id, and
 * broadcasts a "remove" message that ends the launch feedback. The other functions prepare its
 * atoms, time and message text.
 */
#include "X11Startup.h"

#include <QGuiApplication>
#include <QWidget>
#include <array>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace X11Startup {

namespace {

enum Atom { StartupId, Utf8String, InfoBegin, Info, ActiveWindow, AtomCount };

// One round trip for all of them.
std::array<xcb_atom_t, AtomCount> internAtoms(xcb_connection_t* connection) {
    constexpr std::array<const char*, AtomCount> names{"_NET_STARTUP_ID", "UTF8_STRING",
                                                       "_NET_STARTUP_INFO_BEGIN", "_NET_STARTUP_INFO",
                                                       "_NET_ACTIVE_WINDOW"};
    // All requests are sent before the first reply is awaited; waiting inside this loop would cost
    // a round trip for each name.
    std::array<xcb_intern_atom_cookie_t, AtomCount> cookies{};
    for (int i = 0; i < AtomCount; ++i)
        cookies[i] = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
    std::array<xcb_atom_t, AtomCount> atoms{};
    for (int i = 0; i < AtomCount; ++i) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookies[i], nullptr);
        atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
    }
    return atoms;
}

void sendToRoot(xcb_connection_t* connection, xcb_window_t root, const xcb_client_message_event_t& event,
                uint32_t mask) {
    xcb_send_event(connection, 0, root, mask, reinterpret_cast<const char*>(&event));
}

} // namespace

std::optional<quint32> launchTime(const QByteArray& startupId) {
    // The last "_TIME" counts, since the part before it may contain the same text. In
    // "app-12_TIME345" it is found at 6, and the digits from 11 on give 345; with no digits, or
    // others after them, there is no time.
    const qsizetype at = startupId.lastIndexOf("_TIME");
    if (at < 0)
        return std::nullopt;
    bool ok = false;
    const quint32 time = startupId.mid(at + 5).toUInt(&ok);
    return ok ? std::optional<quint32>(time) : std::nullopt;
}

QByteArray removeMessage(const QByteArray& startupId) {
    // The value may hold any byte but a space unquoted; quotes and
    // backslashes are escaped with a backslash.
    QByteArray escaped;
    for (const char c : startupId) {
        if (c == '"' || c == '\\' || c == ' ')
            escaped += '\\';
        escaped += c;
    }
    // The zero byte is appended explicitly because it has to be part of size(): it is sent with
    // the text and marks the end of the message for the receiver.
    return QByteArrayLiteral("remove: ID=") + escaped + '\0';
}

void complete(QWidget& window, const QByteArray& startupId) {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || startupId.isEmpty())
        return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const auto atoms = internAtoms(connection);

    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atoms[StartupId], atoms[Utf8String], 8,
                        static_cast<uint32_t>(startupId.size()), startupId.constData());

    xcb_client_message_event_t activate{};
    activate.response_type = XCB_CLIENT_MESSAGE;
    activate.format = 32;
    activate.window = id;
    activate.type = atoms[ActiveWindow];
    activate.data.data32[0] = 1; // from an application
    activate.data.data32[1] = launchTime(startupId).value_or(XCB_CURRENT_TIME);
    // The request goes to the root window with the substructure masks because that is where a
    // window manager listens; sent to the window itself, it would not reach it.
    sendToRoot(connection, root, activate,
               XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);

    // In pieces of 20 bytes: the first marked as the beginning.
    const QByteArray message = removeMessage(startupId);
    // The id "app-12_TIME345" makes a message of 11 + 14 + 1 = 26 bytes, sent as pieces of 20 and
    // 6. The rest of the last piece stays zero from its initialisation. Every piece names the same
    // window, by which a receiver puts them together.
    for (qsizetype offset = 0; offset < message.size(); offset += 20) {
        xcb_client_message_event_t piece{};
        piece.response_type = XCB_CLIENT_MESSAGE;
        piece.format = 8;
        piece.window = id;
        piece.type = offset == 0 ? atoms[InfoBegin] : atoms[Info];
        std::memcpy(piece.data.data8, message.constData() + offset,
                    std::min<qsizetype>(20, message.size() - offset));
        sendToRoot(connection, root, piece, XCB_EVENT_MASK_PROPERTY_CHANGE);
    }
    // xcb only queues requests, so without the flush they could sit in the buffer until something
    // else is sent.
    xcb_flush(connection);
}

} // namespace X11Startup

#pragma once

#include <QtGlobal>
#include <chrono>

namespace seatserver {

using namespace std::chrono_literals;

// Every bound the server puts on what a peer may make it hold or do. The
// defaults are the documented limits (server/README.md, "Limits"); tests
// shorten the time-outs instead of waiting them out. The wire hands each to
// Boost.Beast's own setting where it has one.
struct Limits {
    // Listener and connections.
    int listenBacklog = 1024;           // the kernel's queue of connections not yet accepted
    int maxConnections = 4096;          // open connections; also kept below the descriptor limit
    int maxConnectionsPerAddress = 256; // open connections of one peer address; 0 lifts the cap
    int reservedDescriptors = 64;       // left for the database, files and the listener
    std::chrono::milliseconds handshakeTimeout = 10s;   // TLS handshake
    std::chrono::milliseconds headTimeout = 10s;        // from the first byte of a request head to its end
    std::chrono::milliseconds bodyTimeout = 30s;        // from the end of the head to the end of the body
    std::chrono::milliseconds idleTimeout = 60s;        // a keep-alive connection between requests
    std::chrono::milliseconds closeGrace = 2s;          // a closing peer's time to take our last bytes
    std::chrono::milliseconds acceptRetryDelay = 250ms; // after accept() failed, e.g. no descriptors left

    // HTTP.
    qsizetype maxHeadBytes = qsizetype{16} * 1024; // request line and headers
    qsizetype maxBodyBytes = qsizetype{64} * 1024;
    // Request bodies and WebSocket messages on their way, over all
    // connections: past it the address holding the most gives up its
    // connection holding the most.
    qsizetype maxBodyBytesHeld = qsizetype{32} * 1024 * 1024;
    qsizetype maxDrainBytes =
        qsizetype{1024} * 1024; // read and dropped after a refusal, so the answer arrives

    // WebSocket.
    qsizetype maxMessageBytes = qsizetype{64} * 1024;  // a message, and so each of its frames
    qsizetype maxUnsentBytes = qsizetype{1024} * 1024; // per socket, every frame queued and not yet written
    int maxSocketsPerSession = 8;                      // live sockets of one session; the oldest gives way
    int junkBurst = 20;                                // unrecognised frames answered at once
    int junkPerMinute = 60;                            // and then as many per minute

    // Store.
    std::chrono::milliseconds storeBusyTimeout =
        20ms; // SQLite waits this long for a lock, on the owner thread
    std::chrono::milliseconds busyRetryDelay = 100ms; // then the request is tried again from a timer
    int busyRetries = 20;                             // before it is answered 503 with Retry-After
    int retryAfterSeconds = 1;

    // Sessions.
    std::chrono::milliseconds tokenLifetime = std::chrono::hours(24 * 30);
    int tokensPerSession = 5;        // the newest are kept
    int sessionStartBurst = 30;      // session starts per address at once
    int sessionStartsPerMinute = 60; // and then per minute; 0 lifts the limit

    // Visitor sends: each one is a synchronous commit on the thread that answers
    // every poll. A person typing stays far below both; many visitors may share
    // an address (an office, a campus, a mobile carrier's NAT).
    int sendBurst = 20;               // sends per session at once
    int sendsPerMinute = 60;          // and then per minute; 0 lifts the limit
    int addressSendBurst = 200;       // sends per address at once, over all its sessions
    int addressSendsPerMinute = 1200; // and then per minute; 0 lifts the limit
    // A session's stored messages, past which a visitor send is refused: a
    // full listing stays a bounded read and answer.
    int maxMessagesPerSession = 10000;
    qint64 maxSessionCharacters =
        4'000'000; // of all its texts: a thousand of the longest, a listing of some 12 MiB
    // Sends are stored by a thread of their own, as many as wait in one commit.
    int maxSendsPerCommit = 256; // one transaction's share, so other writers get their turn
    int maxQueuedSends = 4096;   // waiting for it; beyond, 503 with Retry-After
    // Listings of more messages are read and encoded by a thread of their own.
    int ownerListingMessages = 100; // at most this many: answered at once on the owner thread
    int maxQueuedListings = 16;     // waiting for that thread; beyond, tried again, then 503
};

} // namespace seatserver

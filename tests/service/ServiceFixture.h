/*
 * Runs a scripted HTTPS server and builds a client pointed at it, so a test can queue answers,
 * wait for the client's coroutines and then inspect what the server received.
 */
#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <ScriptedHttpsServer.h>
#include <TestCertificates.h>
#include <functional>
#include <memory>
#include <service/Client.h>
#include <service/Request.h>

// A scripted responder, and a client that trusts it and talks to it.
struct ServiceFixture {
    // Declared before the client, so it outlives it.
    testing::ScriptedHttpsServer server;
    std::unique_ptr<ChatAPI::Client> client;

    ServiceFixture() { configure({}); }

    ChatAPI::Configuration configuration() const {
        return {server.hostPort(), {testing::runCertificates().caCertPath, {}}};
    }

    // A fresh client, its configuration changed by `tweak`.
    void configure(const std::function<void(ChatAPI::Configuration&)>& tweak) {
        ChatAPI::Configuration config = configuration();
        if (tweak)
            tweak(config);
        // The old client goes first, so it never overlaps its replacement.
        client.reset();
        client = std::make_unique<ChatAPI::Client>(config);
    }

    template <typename T>
    static T await(QCoro::Task<T>&& task) {
        return QCoro::waitFor(std::move(task));
    }

    // Needs at least one received request.
    QJsonObject lastBody() const {
        return QJsonDocument::fromJson(server.requests().constLast().body).object();
    }
};

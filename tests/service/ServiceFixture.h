#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <ScriptedHttpsServer.h>
#include <TestCertificates.h>
#include <service/Config.h>
#include <service/Request.h>

// A scripted responder that the service client trusts and talks to.
struct ServiceFixture {
    testing::ScriptedHttpsServer server;

    ServiceFixture() {
        ChatAPI::setServiceHostOverride(server.hostPort());
        if (auto trusted = ChatAPI::trustCaFile(testing::runCertificates().caCertPath); !trusted)
            qFatal("%s", qPrintable(trusted.error()));
    }
    ~ServiceFixture() { ChatAPI::setServiceHostOverride({}); }

    template <typename T>
    static T await(QCoro::Task<T>&& task) {
        return QCoro::waitFor(std::move(task));
    }

    QJsonObject lastBody() const {
        return QJsonDocument::fromJson(server.requests().constLast().body).object();
    }
};

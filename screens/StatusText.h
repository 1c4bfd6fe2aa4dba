#pragma once

#include <QString>
#include <conversation/Conversation.h>

// The status line under the title: "代号 ", the seat code, and where the
// conversation stands. The texts go through Qt's translation, with the
// Chinese as their source.
QString statusText(const QString& agentCode, Conversation::Status status);

#pragma once

#include <QString>
#include <conversation/Conversation.h>

// The status line under the title: "代号 ", the seat code, and where the
// conversation stands, each line one text for the translator.
QString statusText(const QString& agentCode, Conversation::Status status);

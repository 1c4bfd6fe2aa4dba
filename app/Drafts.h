#pragma once

#include <QString>
#include <chrono>

class ChatViewController;

// What the visitor was typing, kept per seat code in the settings: a new
// conversation screen for the same seat, in this run or a later one, starts
// with it. It follows every change of the input, so a send (which empties the
// input) clears it, and a text that a failed send puts back is kept again.
// The settings are written `draftWriteDelay` after the typing pauses, and when
// the screen is destroyed.
void keepDraft(ChatViewController& chat);
constexpr std::chrono::milliseconds draftWriteDelay{500};

// Writes the drafts not written yet.
void writeDrafts();

// The settings key of a seat's draft.
QString draftKey(const QString& agentCode);

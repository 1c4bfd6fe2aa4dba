#pragma once

#include <QObject>
#include <functional>

// Runs `call` on this thread once the events already waiting have been
// handled, the screen's updates among them (they wait at low priority), and
// then what those updates queued: work that must not hold up the frame being
// drawn. Dropped with `context`.
void callAfterUpdates(QObject* context, std::function<void()> call);

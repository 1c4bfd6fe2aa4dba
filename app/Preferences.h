#pragma once

#include <QSettings>
#include <service/Preferences.h>

// The app's preference store, private to the user.
inline QSettings preferences() {
    return ChatAPI::preferences();
}

#pragma once

#include <QSettings>

namespace ChatAPI {

// The app's settings (organisation and application "seat8426"). They hold the
// device fingerprint, which alone can resume the visitor's session, so whoever
// writes them first (the app's start, a Client) makes them private.
QSettings preferences();

// The settings directory becomes 0700 and the settings file 0600: created so,
// or repaired when they exist with wider modes. False when that failed.
bool makePreferencesPrivate();

} // namespace ChatAPI

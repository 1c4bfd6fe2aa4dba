#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// A hand-over from the system: here, an https seat link given to a second start.
struct UserActivity {
    // The one activity type acted on: a web page the visitor was browsing.
    static QString browsingWeb() { return QStringLiteral("NSUserActivityTypeBrowsingWeb"); }

    QString activityType;
    std::optional<QUrl> webpageURL;
};

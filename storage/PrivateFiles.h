#pragma once

#include "HistoryFile.h"

#include <QByteArray>
#include <QString>
#include <expected>
#include <functional>
#include <optional>

// Files that only the visitor's own account may read: a 0700 folder, 0600
// files, each replaced whole (a reader sees the old file or the new one).
namespace storage {

// Makes the folder (and its parents) and narrows it to 0700. False when that failed.
bool makePrivateFolder(const QString& path);

// Writes what `produce` hands its sink to `path` through a temporary file that
// is renamed over it, mode 0600 from the start. False when any step failed;
// the old file then stays.
bool writePrivately(const QString& path, const std::function<bool(const Sink&)>& produce);

// The whole file, or nothing when there is none; a file larger than `limit`
// is not read.
std::expected<std::optional<QByteArray>, Problem> readBounded(const QString& path, qsizetype limit);

// Renames a file that is not trusted out of the way, to `path` + ".bad" (one
// kept per file: an older one gives way). False when it could not be moved.
bool setAside(const QString& path);

} // namespace storage

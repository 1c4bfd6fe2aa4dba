/*
 * Puts a category filter in front of the one already installed and turns off debug and info output
 * for Qt's accessibility categories; their warnings and errors still come through.
 */
#include "toolkit/LogPrivacy.h"

#include <QLoggingCategory>
#include <cstring>
#include <mutex>

namespace toolkit {
namespace {

QLoggingCategory::CategoryFilter previousFilter = nullptr;

void filter(QLoggingCategory* category) {
    // The earlier filter goes first because it applies the logging rules; run last, it could
    // switch the categories on again.
    if (previousFilter)
        previousFilter(category);
    constexpr char prefix[] = "qt.accessibility";
    // The closing zero is left out of the comparison, so 16 characters count and names such as
    // "qt.accessibility.core" match as well.
    if (std::strncmp(category->categoryName(), prefix, sizeof prefix - 1) == 0) {
        category->setEnabled(QtDebugMsg, false);
        category->setEnabled(QtInfoMsg, false);
    }
}

} // namespace

void keepScreenTextOutOfLogs() {
    static std::once_flag once;
    // A second installation would return this very filter as the previous one, and it would then
    // call itself without end.
    std::call_once(once, [] { previousFilter = QLoggingCategory::installFilter(filter); });
}

} // namespace toolkit

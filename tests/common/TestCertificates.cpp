/*
 * Makes the run's certificates on first use and hands the same set to every later caller.
 */
#include "TestCertificates.h"

#include "CoreTestMain.h"

#include <QDir>

namespace testing {

const seatserver::DevCertificates& runCertificates() {
    static const seatserver::DevCertificates certs = [] {
        // The directory must exist before hermeticRoot() can name it.
        prepareHermeticEnvironment();
        auto made = seatserver::makeDevCertificates(QDir(hermeticRoot()).filePath(QStringLiteral("certs")));
        if (!made)
            qFatal("cannot make test certificates: %s", qPrintable(made.error()));
        return *made;
    }();
    return certs;
}

} // namespace testing

#pragma once

#include <server/DevCertificates.h>

namespace testing {

// A CA and a loopback server certificate made for this test run (once per process).
const seatserver::DevCertificates& runCertificates();

} // namespace testing

#pragma once

namespace toolkit {

// Keeps Qt's accessibility categories quiet whatever the logging rules say:
// when switched on they print the texts of labels and fields, which are the
// visitor's conversation. Safe to call more than once.
void keepScreenTextOutOfLogs();

} // namespace toolkit

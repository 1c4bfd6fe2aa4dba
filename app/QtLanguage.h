#pragma once

class QCoreApplication;

// Qt's own texts (context menus, transport errors) in the client's language,
// from the system's Qt translations. False when the catalogue is missing: Qt
// then speaks English, which is all that is lost.
bool installQtChinese(QCoreApplication& app);

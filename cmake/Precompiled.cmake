# seat_precompile(): with SEAT8426_PCH (the release preset, so ./run demo and
# ./run bench), each library of the two programs precompiles the Qt and
# standard headers its files share: parsing them again in every file is most
# of a fresh build's time (a third less CPU for the two programs). Each has its
# own, since a precompiled header serves only files compiled with the same
# definitions. The dev and sanitizer builds leave it off, so that a file that
# lacks an include of its own still fails there.
function(seat_precompile)
  if(NOT SEAT8426_PCH)
    return()
  endif()
  set(core <QObject> <QString> <QList> <QHash> <QPointer> <QTimer> <QUrl> <QJsonObject> <QJsonDocument>
      <QJsonArray> <chrono> <expected> <functional> <memory> <optional> <utility> <vector>)
  set(network ${core} <QNetworkReply> <QNetworkRequest> <QCoroTask>)
  set(widgets <QWidget> <QApplication> <QPainter> <QLabel> <QEvent>)
  target_precompile_headers(seat8426_service PRIVATE ${network})
  target_precompile_headers(seat8426_conversation PRIVATE ${network} <QWebSocket>)
  target_precompile_headers(seat8426_toolkit PRIVATE ${core} ${widgets})
  target_precompile_headers(seat8426_screens PRIVATE ${network} ${widgets})
  target_precompile_headers(seat8426_app PRIVATE ${network} ${widgets})
  if(TARGET seat8426_server_core)
    target_precompile_headers(seat8426_server_core PRIVATE ${core})
  endif()
endfunction()

#pragma once

#include <QString>
#include <functional>

class QLineEdit;

namespace toolkit {

// Far beyond any message: Qt's own limit of 32,767 characters cuts a long
// paste without a word, while a phone's text field takes everything.
inline constexpr int textFieldCapacity = 1'000'000;

// Raises the field's limit to textFieldCapacity and calls `tell` with a
// notice for the visitor whenever the field refuses text because it is full
// (a paste that did not fit, a key typed into a full field).
void keepEverythingTyped(QLineEdit& field, std::function<void(const QString&)> tell);

// The notice passed to `tell`.
QString textFieldFullNotice();

} // namespace toolkit

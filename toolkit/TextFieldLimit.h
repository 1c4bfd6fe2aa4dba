#pragma once

#include <QString>
#include <functional>

class QLineEdit;

namespace toolkit {

// What the field holds at most. A line edit lays its whole text out again
// on every change, so its cost grows with the text: at this size a paste and
// each key after it take a few milliseconds, where a million characters held
// the window for seconds per paste and per key. It is still far beyond what
// one message says.
inline constexpr int textFieldCapacity = 10'000;

// Sets the field's limit to textFieldCapacity characters (code points, as a
// person counts an emoji: once) and calls `tell` with a notice
// for the visitor whenever the field refuses text that would not fit (a
// paste or drop cut short, a key typed into a full field): only when text was
// in fact cut, never for a paste that just fills it.
void limitTextField(QLineEdit& field, std::function<void(const QString&)> tell);

// The notice passed to `tell`.
QString textFieldFullNotice();

} // namespace toolkit

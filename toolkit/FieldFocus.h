#pragma once

class QLineEdit;

namespace toolkit {

// Tab or Shift+Tab back into the field finds the caret where it was and
// nothing selected, so that the next key types on rather than replacing the
// draft (a line edit selects all of its text on a Tab of its own). The
// helper is a child of the field and goes with it.
void keepCaretOnTab(QLineEdit& field);

} // namespace toolkit

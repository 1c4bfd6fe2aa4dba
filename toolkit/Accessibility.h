#pragma once

namespace toolkit {

// Tells screen readers what the toolkit's widgets are, beyond what Qt can
// tell from their base classes: an alert or sheet is a dialog, a table a
// list and its cells the list's items, and a field reads its text by words
// at every offset. Safe to call more than once.
void ensureAccessibleRoles();

} // namespace toolkit

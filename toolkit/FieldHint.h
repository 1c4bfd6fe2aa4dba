#pragma once

class QLineEdit;

namespace toolkit {

// A greyed field, its look set by a style sheet, that still holds text shows its placeholder all the same:
// a copy of the field, empty and greyed, lies over it and says what the
// placeholder says, so that a person sees why the field takes nothing and
// where the way on is. The text stays the field's and shows again once the
// field is enabled. The cover is a child of the field and goes with it.
void keepPlaceholderWhenGreyed(QLineEdit& field);

} // namespace toolkit

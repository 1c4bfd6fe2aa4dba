#pragma once

class QLineEdit;

namespace toolkit {

// Keeps the emoji of a field drawn from the colour emoji font, as a bubble
// draws them. A line edit takes formats for its text only from an input
// method event, so the field is sent one that commits nothing and carries
// the emoji spans as formats, after each change of its text, its cursor or
// its width (only the emoji it can show: those within a field's width of the
// cursor); the text, the cursor, the selection and the undo history stay as
// they are. While an input method composes, its preedit and the formats it
// set are left alone until it commits or cancels. The helper is a child of
// the field and goes with it.
void keepEmojiInColour(QLineEdit& field);

} // namespace toolkit

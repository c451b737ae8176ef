// The program's message boxes: what they show is the text, character for
// character, whatever it holds.
#pragma once

#include <QMessageBox>
#include <QString>

// Shows a modal QMessageBox with icon, title and text, one OK button, no
// parent and the window flags Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint.
//
// The text is plain text: paths and library messages come from outside
// and may hold "<a href>", "<img src>" or entities that Qt would otherwise
// take for HTML. It stands in a read-only view (object name
// "message_text") in place of the box's label: the view wraps at a blank
// where there is one and anywhere else (a long path has none), grows with
// the text up to half the screen and scrolls beyond it, and what the
// operator selects and copies from it is the text itself. Characters that
// draw nothing or reorder the line (bidirectional controls, zero-width
// characters) are shown spelled out, as "<U+202E>" (visible_text.h), and
// still copied as themselves. To assistive technology the view is the
// box's static text, named by what it shows, as the label it replaces.
void showMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text);

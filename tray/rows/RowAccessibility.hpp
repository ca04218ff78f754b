#pragma once

// What a screen reader meets in the menus: every entry is an accessible
// object with the text its row shows. Entries that the keyboard reaches are
// menu items (Launch at Login a check box, with its state); header, section,
// connection and plain status rows are labels that the keyboard passes by,
// as the menu does. An agent row's two targets are its entry's two buttons,
// each with its label and a Press action; a row with a × has a Dismiss
// button. Qt's own menu interfaces list only entries that are menu items and
// know nothing of the row widgets, so the menus get their own.

class QAction;

namespace hearthmill::rows {

// Installs the interfaces for menus and their entries; once, before any
// menu is shown (later calls do nothing).
void installRowAccessibility();

// Tells assistive technology that `action`'s entry now says something else
// than it last read (a refresh rewrote the open menu). Nothing when no
// assistive technology listens or the text is the same.
void announceChange(QAction* action);

} // namespace hearthmill::rows

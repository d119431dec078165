// The roles assistive technologies are given for the window's own widgets
// where the toolkit's defaults mislead: the window itself is a plain widget
// (announced as a filler, not as a window), and the banner's frames would be
// announced as window frames.
#ifndef KALVIX_ACCESSIBLEROLES_H
#define KALVIX_ACCESSIBLEROLES_H

// Installs the factory that gives the updater's window the window role, its
// banner (logoFrame) the role of a filler and the bar under it
// (separatorFrame) that of a separator: decorative, without a name.
// Harmless when repeated.
void installAccessibleRoles();

#endif

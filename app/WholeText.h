// Shows a text whole in a label of fixed geometry: wrapped within it, in a
// smaller font where the label's own does not hold it, and shortened only as
// the last resort, with the whole text then as tool tip and accessible
// description.
#ifndef KALVIX_WHOLETEXT_H
#define KALVIX_WHOLETEXT_H

#include <QString>

class QLabel;

// The smallest point size a text is shown in before it is shortened: the
// form's own small print (its notice line) is 8 points.
const int kWholeTextMinimumPointSize = 8;

// Shows `text` (plain or rich, as QLabel takes it) in `label`, which wraps
// its words. The label's inherited font is tried first, then one point
// smaller at a time down to kWholeTextMinimumPointSize; the first that holds
// the whole text in the label's geometry is kept. When none does, the plain
// text is cut after its last word that fits, with an ellipsis, in the
// inherited font, and the whole plain text becomes the label's tool tip and
// accessible description; otherwise both are empty.
void showWholeText(QLabel* label, const QString& text);

// True when the label's current text, in its current font, lies within its
// geometry: no more lines than its height holds, no word wider than it.
bool labelHoldsText(const QLabel* label);

#endif

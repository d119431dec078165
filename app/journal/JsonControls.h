// JsonControls: the last step before JSON text leaves the program (kalvixctl's
// output, the operation journal). QJsonDocument escapes the C0 controls; DEL
// and the C1 controls, which some terminals obey as escape sequences, are
// escaped here too, so that no value from a package or a device can drive the
// terminal or the viewer that shows the text.
#ifndef JSONCONTROLS_H
#define JSONCONTROLS_H

#include <QByteArray>

// UTF-8 JSON text with DEL and U+0080-U+009F written as \u007f ... \u009f.
// In UTF-8 the byte 0x7F is only DEL and 0xC2 0x80-0x9F only U+0080-U+009F,
// and outside strings JSON holds neither, so the text stays valid JSON with
// the same values.
QByteArray escapeJsonControls(const QByteArray& json);

#endif

// A private copy of a package file's bytes that no other process can change.
//
// Everything that reads a package (the signature hash, the check before
// writing, each device's write, the read-back digests) reads this copy, so
// the bytes whose signature was checked are the bytes that reach a device,
// whatever happens to the file itself after it was opened: rewritten in
// place, truncated or replaced.
//
// Linux: a sealed memfd (memory; sealed against writing, growing and
// shrinking). Windows: a temporary file that only this process can write
// (shared for reading only) and that is deleted when it is closed.
#ifndef PACKAGESNAPSHOT_H
#define PACKAGESNAPSHOT_H

#include <QFile>
#include <QString>

namespace packagesnapshot {

// Opens the regular file at path, copies its bytes (as many as its size when
// it was opened) into private storage and opens `into` read-only on that copy,
// positioned at its start; the copy goes when `into` is closed. `into` must
// be closed. False with a one-line reason (the file, a folder or a device
// node, or the copy cannot be made).
bool open(const QString& path, QFile& into, QString& error);

} // namespace packagesnapshot

#endif

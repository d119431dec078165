// Pieces shared by the minisign key and signature files: the text lines, the
// base64 lines, key identifiers and libsodium's start-up.
//
// A minisign file is text: an "untrusted comment: " line, then one base64
// line of binary fields (little-endian numbers). Keys and signatures carry an
// 8-byte key identifier, shown as 16 upper-case hex digits of the
// little-endian number (the last byte first), as the minisign tool prints it.
#ifndef MINISIGNFORMAT_H
#define MINISIGNFORMAT_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <cstddef>

namespace minisign {

constexpr size_t kKeyIdBytes = 8;
constexpr size_t kPublicKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;
constexpr size_t kHashBytes = 64; // BLAKE2b-512 of the signed file

using KeyId = std::array<unsigned char, kKeyIdBytes>;

const char kUntrustedPrefix[] = "untrusted comment: ";
const char kTrustedPrefix[] = "trusted comment: ";

// libsodium is ready for use (initialised once, from any thread).
bool sodiumReady();

// The lines of text, without their line ends ("\n" or "\r\n"); blank lines
// at the end are not counted.
QList<QByteArray> textLines(const QByteArray& text);

// Decodes one base64 line (standard alphabet, padding required, nothing else
// on the line but white space around it) into exactly size bytes. False when
// the line is not such base64 or decodes to another length.
bool decodeBase64(const QByteArray& line, unsigned char* out, size_t size);
QByteArray encodeBase64(const unsigned char* data, size_t size);

// "DCF5260E67072688" for the identifier bytes 88 26 07 67 0E 26 F5 DC.
QString keyIdText(const KeyId& id);

} // namespace minisign

#endif

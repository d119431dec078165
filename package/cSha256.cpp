/*
 * Hashes one whole buffer through a local object that lasts one call.
 */
#include "cSha256.h"

QByteArray cSha256::hash(const QByteArray& data)
{
    cSha256 sha;
    sha.addData(data);
    return sha.result();
}

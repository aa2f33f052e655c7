// The signed-message digest, shared by the message commands and the desktop's sign and verify
// dialog so that a signature made in one place verifies in the other.
#ifndef QUILLARET_RPC_RPCMESSAGE_H
#define QUILLARET_RPC_RPCMESSAGE_H

#include <string>

#include "util/uint256.h"

/** The double SHA-256 of the signed-message prefix and the message, each serialized as a
 *  string (compact size, then the bytes). */
uint256 SignedMessageHash(const std::string& strMessage);

#endif

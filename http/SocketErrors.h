// Socket failures as the connection layer reports them: the exceptions
// ESockError and EAbortError, the socket error codes of the error table
// (10061 "Connection refused" ...) with their texts, and the mapping of errno
// values and getaddrinfo results onto those codes.
#pragma once

#include <string>

#include "platform/Exceptions.h"

namespace vex {

// Every connection, lookup and socket failure. ErrorCode is the socket error
// code (10061 ..., or 20000 + errno for an errno the table has no code for)
// when the failure came from the socket layer, otherwise 0.
class ESockError : public Exception {
public:
    explicit ESockError(std::string message, int errorCode = 0) : Exception(std::move(message)), ErrorCode(errorCode) {}
    int ErrorCode;
};

// An operation ended by the cancel flag (Cancel, Abort or the timeout).
class EAbortError : public ESockError {
public:
    using ESockError::ESockError;
};

// Socket error codes of the error table used by this layer.
enum : int {
    WSAEWOULDBLOCK = 10035,
    WSAENOTCONN = 10057,
    WSAHOST_NOT_FOUND = 11001,
};

// Maps an errno value onto the socket error code of the table (ECONNREFUSED ->
// 10061, ...). An errno with no counterpart gives 20000 + errno, which the table
// does not know ("Unknown Error No. ...") but which is still raised as an error.
int SocketErrorFromErrno(int err);
// Maps a getaddrinfo result onto a socket error code: 0 stays 0, EAI_NONAME
// and unknown results give 11001, EAI_AGAIN 11002, EAI_FAIL 11003, EAI_NODATA
// 11004, EAI_FAMILY 10047 and EAI_MEMORY 10055.
int SocketErrorFromLookup(int eaiCode);
// "<code>:<text>" for a code of the table, else "Unknown Error No. <code>".
std::string SocketErrorText(int code);

}  // namespace vex

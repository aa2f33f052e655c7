#include "daemon/rpcclient_stub.h"

#include <cstdio>

// The code the client ends with when its call fails without a JSON-RPC error reply.
static const int RPC_CLIENT_FAILURE = 87;

int CommandLineRPC(int /*argc*/, char* /*argv*/[])
{
    std::fprintf(stderr, "error: this build of quillaretd has no command-line JSON-RPC client yet\n");
    return RPC_CLIENT_FAILURE;
}

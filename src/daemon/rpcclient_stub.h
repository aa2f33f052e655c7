// The command-line JSON-RPC client as the daemon's entry calls it. The client itself belongs to
// the JSON-RPC service, which is not in the tree yet; until it is, the daemon links the stand-in
// of rpcclient_stub.cpp, which says so and fails.
#ifndef QUILLARET_DAEMON_RPCCLIENT_STUB_H
#define QUILLARET_DAEMON_RPCCLIENT_STUB_H

/** Sends the one call the arguments name to a running node and prints the answer; returns the
 *  process's exit code. */
int CommandLineRPC(int argc, char* argv[]);

#endif

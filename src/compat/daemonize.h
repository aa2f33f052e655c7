// Running in the background on this platform ("-daemon"): the process forks, the parent waits
// until the child reports that it is set up and then exits, the child leads a new session with
// its standard streams on /dev/null. Call from the main thread while it is the process's only
// thread: fork copies the calling thread alone.
#ifndef QUILLARET_COMPAT_DAEMONIZE_H
#define QUILLARET_COMPAT_DAEMONIZE_H

#include <string>

/** Forks. Returns true in the child, which has become the leader of a new session; its standard
 *  streams are untouched until FinishDetach, so it can still report errors to the terminal. The
 *  parent never returns: it waits for FinishDetach and then ends with status 0, or, when the
 *  child ends first, with the child's status (1 for a child ended by a signal). False, with the
 *  reason in strError and nothing forked, when the pipe or the fork fails. */
bool DetachIntoBackground(std::string& strError);

/** In a child of DetachIntoBackground: points standard input, output and error at /dev/null
 *  and lets the waiting parent end with status 0. Does nothing in a process that did not
 *  detach, and nothing on a second call. */
void FinishDetach();

#endif

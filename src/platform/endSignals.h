#ifndef ENDSIGNALS_H
#define ENDSIGNALS_H

// The signals that ask the program to end: SIGTERM (a desktop logout, a
// service manager, kill), SIGINT (Ctrl+C in the terminal that started an
// automatic run) and SIGHUP (the terminal or the session went away).
//
// Their default action ends the process on the spot: the session folder,
// the lock and the temporary files of a save under way and a plug-in host's
// answer would stay as they were at that moment. Instead, the handler only
// notes the signal and writes one byte into a pipe; the GUI thread watches
// the pipe (endSignalDescriptor(), with a QSocketNotifier) and ends the
// program the way it ends anyway, with the exit code 128 + the signal.
// A second signal while the program ends takes the default action at once
// (the person who asked twice wants it gone).

#include <QString>

// Installs the handler for the three signals. Call once, before any other
// thread runs (dispositions are the process's, masks are inherited). False
// when the pipe could not be made (the signals keep their default action).
bool installEndSignalHandlers();

// The read end of the pipe: readable once a signal came (-1 before
// installEndSignalHandlers() or when it failed).
int endSignalDescriptor();

// Empties the pipe (GUI thread, when the descriptor is readable) and returns
// the signal that came first (0: none).
int takeEndSignal();
// True once takeEndSignal() has handed a signal over (the GUI thread has
// begun to act on it).
bool endSignalTaken();

// The signal that asked the program to end, 0 while none came. Set by the
// handler itself: any thread may read it, and it is set before anything the
// program does in answer to the signal.
int endSignalReceived();

// The exit code of a program ended by sig (128 + sig, as a shell reports it).
int endSignalExitCode(int sig);

// "SIGTERM", "SIGINT", "SIGHUP" (else "signal N").
QString endSignalName(int sig);

#endif // ENDSIGNALS_H

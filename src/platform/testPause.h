#ifndef TESTPAUSE_H
#define TESTPAUSE_H

// A place where a test can hold a run of the program (test mode only).
//
// A program started with LUMIDRA_TEST_MODE and LUMIDRA_TEST_PAUSE=POINT:FILE
// stops when it comes to the point named POINT: it creates FILE (so the test
// knows that the run is there now) and waits there until the program is
// asked to end (a signal, see endSignals.h), then goes on as it would have.
// On the GUI thread it keeps the events going while it waits (as a wait for
// exiftool does) and goes on once the signal has been acted on.
// Anything else (no test mode, another point) passes at once. Tests use it
// to end a run in the middle of a stage that is otherwise over too quickly
// to be caught.

void testPauseAt(const char *point);

#endif // TESTPAUSE_H

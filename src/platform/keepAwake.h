#ifndef KEEPAWAKE_H
#define KEEPAWAKE_H

// Keeping the computer awake while a batch runs: an inhibitor lock of
// systemd-logind ("sleep:idle", mode "block") taken over the system D-Bus,
// held as long as its file descriptor stays open. Where there is no logind
// (no system bus, another init system, a container) nothing is held and the
// desktop's own power settings stay in charge.

// Asks to keep the system awake (true) or lets it sleep again (false).
// Returns whether a lock is held after the call. Calls may repeat: one lock
// at most is held, and false releases it.
bool keepSystemAwake(bool on);

// Whether a lock is held now.
bool keepSystemAwakeHeld();

#endif // KEEPAWAKE_H

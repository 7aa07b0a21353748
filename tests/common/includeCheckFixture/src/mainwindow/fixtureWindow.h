// A window header for the include-check fixture: it opens the dialog.
#include "batch/fixtureDialog.h"

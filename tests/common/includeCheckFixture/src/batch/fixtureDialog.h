// A dialog header for the include-check fixture.

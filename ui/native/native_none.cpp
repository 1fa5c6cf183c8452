// Windowing-toolkit layer for systems without one: nothing here yet.

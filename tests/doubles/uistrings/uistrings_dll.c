// A resource-only library: it has nothing to run.
int zl_uistrings_double;

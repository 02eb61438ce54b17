/* Stands in, through LD_PRELOAD, for a client library of another release
 * than the program was built with. */
const char *talvor_version(void) { return "9.8.7"; }

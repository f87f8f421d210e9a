/* The parent project's own platform layer, named like the library's. */
int plat_last_error(void) { return 0; }

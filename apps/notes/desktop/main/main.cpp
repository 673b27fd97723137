/*
 * Passes the command line to the library and returns its exit code.
 */
#include "app_notes_lib/lib.h"

int main(int argc, char** argv) { return app_notes_lib::run(argc, argv); }

#include "app/app.h"
#include "app/launch_role.h"

// Runs as the program is loaded, before the initialisers of any library (the toolkit's and
// everything they pull in take tens of milliseconds): from then on, what other processes read
// of our command line holds no password.
static void hideSecretArguments(int argc, char **argv, char **) { vm::keepAndBlankSecretArguments(argc, argv); }
__attribute__((section(".preinit_array"), used)) static void (*const kHideSecretArguments)(int, char **, char **) =
    hideSecretArguments;

int main(int argc, char **argv) { return vm::appMain(argc, argv); }

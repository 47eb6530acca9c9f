#include "app/app.h"

int main(int argc, char **argv) { return vm::appMain(argc, argv); }

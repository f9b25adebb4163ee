#include "ui/calyra_app.h"

// Hands the command line to RunCalyra and returns its exit code.
int main(int argc, char** argv) { return calyra::RunCalyra(argc, argv); }

// norb: the library's command-line tool (see norb --help).
#include "tools/cli/run.h"

int main(int argc, char **argv) { return norbtool::Main(argc, argv); }

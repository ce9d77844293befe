// zarnstore's program entry.
#include "zarnstore/cli.h"

int main(int argc, char** argv) { return zarn::zarnstore_main(argc, argv); }

// Program entry; the program's name and version come from its build definition.
#include "kovra/kovra.h"

int main(int argc, char** argv) { return kovraMain(argc, argv, KOVRA_PROGRAM, KOVRA_VERSION); }

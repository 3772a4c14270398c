#include "Strevik.h"
#ifndef STREVIK_NO_MAIN
int main(int, char**) { return 0; }
#endif

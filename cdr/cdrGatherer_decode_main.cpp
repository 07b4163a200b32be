// cdrGatherer_decode: the decoder program.
#include "cdrmain.h"

int main(int argc, char** argv) { return cdr_decode_main(argc, argv, cdr_build_standard); }
